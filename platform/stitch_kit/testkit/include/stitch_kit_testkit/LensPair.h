#pragma once
// Camera files for the tests and benches of the panorama stitching: lens
// frames rendered from a known pattern on the sphere with the camera's lens
// layout (lens 0 looks along -y, lens 1 along +y, +z up in both), written as
// MJPG-in-MP4 videos or JPEG images under any name, with the metadata sidecar
// that carries the lens calibration.
#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <vector>

namespace stitch_kit_testkit {

// Colour (BGR) of the smooth test pattern in direction `ray` (panorama axes:
// azimuth from +y towards +x, z up). No symmetry maps one lens's half onto
// the other's.
cv::Vec3b patternColour(const cv::Vec3d& ray);

// The pattern as an equirectangular panorama of `size` (pixel centres at half
// steps, row 0 at the top).
cv::Mat patternPanorama(cv::Size size);

// Offset text of a plausible lens pair (about 190 degrees per lens, mild
// distortion) in the camera's calibration layout.
std::string lensOffsetText();

// Direction (panorama axes, unit length) that lens `lens` images at point
// (u, v) of the side-by-side calibration image (lens 1's half starts at
// column 5952) under the calibration of lensOffsetText(); false outside the
// lens's model.
bool lensRay(int lens, double u, double v, cv::Vec3d& ray);

// Lens frame `lens` (0 or 1) of `side` x `side` pixels showing colourOf(ray)
// (BGR) through the calibration of lensOffsetText(); black outside the
// lens's view. colourOf is called from several threads at once.
cv::Mat renderLensFrame(int lens, int side, const std::function<cv::Vec3b(const cv::Vec3d&)>& colourOf);

// The rays renderLensFrame passes to colourOf for lens `lens` at `side`
// pixels, row by row (in_view 0 where the pixel lies outside the lens's
// view). They are the same in every frame: a video of many frames computes
// them once (24 bytes a pixel).
struct LensFrameRays {
  int side = 0;
  std::vector<cv::Vec3d> rays;
  std::vector<unsigned char> in_view;
};
LensFrameRays lensFrameRays(int lens, int side);

// The frame renderLensFrame(lens, side, colourOf) gives, from the rays of
// lensFrameRays(lens, side).
cv::Mat renderLensFrame(const LensFrameRays& rays, const std::function<cv::Vec3b(const cv::Vec3d&)>& colourOf);

// Lens frame `lens` (0 or 1) of `side` x `side` pixels showing the pattern
// through the calibration of lensOffsetText(); black outside the lens's view.
// `brightnessShift` is added to every channel (to tell frames apart).
cv::Mat renderLensFrame(int lens, int side, int brightnessShift = 0);

// Writes `count` frames (frame i is frames[i % frames.size()]) as an MJPG
// video in MP4 under `path` whatever its extension. False when the writer
// fails.
bool writeLensVideo(const std::string& path, const std::vector<cv::Mat>& frames, int count, double fps = 30.0);

// Writes the JPEG bytes of `image` under `path`. False on failure.
bool writeLensImage(const std::string& path, const cv::Mat& image);

// Writes the metadata sidecar of `cameraFile` with lensOffsetText().
bool writeLensSidecar(const std::string& cameraFile);

// A full lens pair: "<folder>/<prefix>_00_001.insv" and "_10_001.insv" with
// `frames` frames of `side` pixels (each frame a little brighter than the
// one before) and sidecars. Returns the two paths, lens 0 first; empty on a
// write failure.
std::vector<std::string> writeLensPair(const std::string& folder, const std::string& prefix, int side, int frames);

// "<codec>,<width>,<height>,<frames>\n" of the first video stream of `path`
// as ffprobe decodes and counts it.
std::string probeVideo(const std::string& path);

// PSNR of `frame` against `expected` (same size, equirectangular) over the
// pixels farther than `halfBandDegrees` from the seam plane y = 0.
double psnrOutsideSeam(const cv::Mat& frame, const cv::Mat& expected, double halfBandDegrees = 1.0);

}  // namespace stitch_kit_testkit
