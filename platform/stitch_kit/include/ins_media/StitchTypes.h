#pragma once
// Types shared by the image and video stitchers of the panorama kit, and the
// record of the calls made on the last started stitcher (tests read it: CUDA,
// the device number and the H.265 encoder have no effect on a machine without
// a GPU, so the record is the only place they show).
//
// Camera files: each input is one lens's picture (a video of MJPG frames in
// MP4, or a JPEG image). The lens calibration comes from the sidecar of the
// first input (or, without one, of the second) as the camera's offset text;
// its two lens blocks address a side-by-side image of two 5952-pixel square
// lens images, the second from column 5952. A lens frame of width w and
// height h is that lens image scaled by w / 5952 and h / 5952 (camera files
// hold half resolution, 2976 x 2976).
//
// Lens layout: input 0 uses the first lens block and looks along -y of the
// panorama (column W / 2 of a W-column panorama), input 1 uses the second and
// looks along +y (column 0); both have +z (the panorama's up) at the top of
// their frames. A panorama column runs in azimuth from +y towards +x, a row in
// elevation from +90 degrees at the top to -90 at the bottom, pixel centres at
// half steps.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform_stitch_kit_export.h"

namespace ins_media {

// Percentage done (0..100) and a second number that is always 0.
using StitchProgressCallback = std::function<void(int percent, int reserved)>;
// A code (always -1) and the reason of a failed stitch.
using StitchStateCallback = std::function<void(int code, const std::string& text)>;

enum ImageType : int { kImageJpg = 0,
                       kImagePng = 1 };

// Everything that was set on a stitcher, and the names of the calls made on
// it, in call order ("SetInputPath", "EnableCuda", ..., "StartStitch").
struct StitchCallRecord {
  std::vector<std::string> calls;
  std::vector<std::string> inputs;
  std::string outputPath;
  std::string imageSequenceDir;
  int imageType = kImageJpg;
  int stitchType = 0;
  int hdrType = -1;
  int width = 5760;
  int height = 2880;
  std::int64_t bitRate = 0;
  bool flowState = false;
  bool denoise = false;
  bool cuda = false;
  bool stitchFusion = false;
  int cudaDeviceNo = 0;
  bool colorPlus = false;
  std::string colorPlusModel;
  bool directionLock = false;
  bool h265 = false;
};

// The record of the stitcher whose Stitch or StartStitch was called last in
// this process (a copy taken at that call); empty before any.
PLATFORM_STITCH_KIT_EXPORT StitchCallRecord LastStitchCalls();

}  // namespace ins_media
