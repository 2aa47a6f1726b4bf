#pragma once
// Stitcher of one dual-fisheye image pair (two lens images, .jpg or .insp,
// both JPEG) into one equirectangular panorama, written as JPEG bytes under
// the output path whatever its extension. See StitchTypes.h for the lens
// layout and calibration.
#include <memory>
#include <string>
#include <vector>

#include "ins_media/StitchTypes.h"
#include "platform_stitch_kit_export.h"

namespace ins_media {

class PLATFORM_STITCH_KIT_EXPORT ImageStitcher {
 public:
  ImageStitcher();
  ~ImageStitcher();
  ImageStitcher(const ImageStitcher&) = delete;
  ImageStitcher& operator=(const ImageStitcher&) = delete;

  void SetInputPath(const std::vector<std::string>& paths);          // UTF-8, lens 0 first
  void SetStitchType(int type);                                      // recorded
  void SetHDRType(int type);                                         // recorded
  void SetOutputPath(const std::string& path);                       // UTF-8
  void SetOutputSize(int width, int height);                         // default 5760 x 2880
  void EnableFlowState(bool on);                                     // recorded
  void EnableDenoise(bool on);                                       // recorded
  void EnableCuda(bool on);                                          // recorded
  void EnableColorPlus(bool on, const std::string& modelPath = "");  // recorded

  // Stitches before it returns. True when the panorama was written (through a
  // temporary name, so a failure leaves no file and an older file at the
  // output path unchanged); false otherwise, with the reason in LastError().
  // The two seams are blended over +-1 degree.
  bool Stitch();
  std::string LastError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ins_media
