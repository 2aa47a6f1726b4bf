#pragma once
// The lens calibration of a camera-file pair and the panorama maps built from
// it once per stitch (see ins_media/StitchTypes.h for the layout).
#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace ins_media::detail {

// One lens block of the offset text: the unified omnidirectional model with
// radial (k1, k2, k3) and tangential (p1, p2) distortion, pixels of the
// side-by-side calibration image.
struct LensModel {
  double xi = 0, fx = 0, fy = 0, cx = 0, cy = 0;
  double k1 = 0, k2 = 0, k3 = 0, p1 = 0, p2 = 0;
};

struct LensPair {
  LensModel lens[2];
};

// Width of one lens image of the calibration (the second lens starts there).
constexpr double kCalibrationLensWidth = 5952.0;

// Reads the two lens blocks from an offset text (underscore-separated
// numbers: a head value, 16 numbers of lens 0, three integers, 16 numbers of
// lens 1). False with the reason in `error` when a needed piece is missing or
// is no number.
bool parseLensPair(const std::string& offsetText, LensPair& out, std::string& error);

// The calibration from the sidecar of the first input, or of the second when
// the first has none. False with the reason in `error`.
bool readLensPair(const std::vector<std::string>& inputs, LensPair& out, std::string& error);

// Frame pixel (remap convention: pixel centres at whole numbers) of the
// panorama direction `ray` (unit vector, panorama axes) in lens `lens` for
// lens frames of `frame` size. False when the lens model cannot take the ray
// (behind the model's fold).
bool projectToLens(const LensPair& pair, int lens, const cv::Vec3d& ray, cv::Size frame, double& x, double& y);

// Per-pixel sources of a panorama: each pixel comes from the lens it faces
// (lens 0 for y <= 0, lens 1 for y > 0); with fusion, pixels within one
// degree of the seam plane y = 0 are blended with the other lens, its share
// growing linearly across the band from 0 to 1/2 at the plane.
class PanoramaMap {
 public:
  PanoramaMap(const LensPair& pair, cv::Size lensFrame, cv::Size output, bool fusion);
  // `out` becomes the panorama of the two 8-bit three-channel lens frames.
  void apply(const cv::Mat& lens0, const cv::Mat& lens1, cv::Mat& out) const;

 private:
  struct Region {
    int lens = 0;
    cv::Range columns;
    cv::Mat map1, map2;  // fixed-point maps of the columns
  };
  struct BandPixel {
    int index = 0;       // row * width + column of the panorama
    float x = 0, y = 0;  // frame pixel in the other lens
    float weight = 0;    // share of the other lens
  };
  cv::Size output_;
  std::vector<Region> regions_;
  std::vector<BandPixel> band_[2];  // by the lens the pixel is blended with
};

}  // namespace ins_media::detail
