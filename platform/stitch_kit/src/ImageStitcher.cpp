/*
 * Stitches two lens images into one JPEG panorama, synchronously in the caller's thread. The
 * setters only fill the call record, which doubles as the configuration; nothing is checked until
 * Stitch publishes a copy of the record and runs Impl::stitch. That reads the calibration, decodes
 * both images, builds a PanoramaMap for this one use and writes the encoded result. Each failure
 * ends in Impl::fail, which keeps the text for LastError.
 */
#include "ins_media/ImageStitcher.h"

#include <opencv2/imgcodecs.hpp>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "CallRecord.h"
#include "PanoramaMap.h"
#include "common/FileReplace.h"
#include "common/Utf8Path.h"

namespace ins_media {
namespace {

// imread takes the picture by its content, whatever the extension (.insp).
cv::Mat readLensImage(const std::string& path) {
  std::ifstream in(ql::common::pathFromUtf8(path), std::ios::binary);
  if (!in) return {};
  const std::vector<uchar> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return {};
  // IMREAD_COLOR yields 8-bit three-channel pixels even for a grey JPEG, the format
  // PanoramaMap::apply reads. An empty Mat tells the caller that reading failed.
  return cv::imdecode(bytes, cv::IMREAD_COLOR);
}

}  // namespace

struct ImageStitcher::Impl {
  detail::Recorder rec;
  std::string lastError;

  bool stitch() {
    const StitchCallRecord& s = rec.record;
    if (s.inputs.size() < 2) return fail("two input images are needed");
    if (s.outputPath.empty()) return fail("no output path");
    // The upper limit also keeps row * width + column within an int in the map's blend list: 16384
    // * 16384 is 268435456.
    if (s.width <= 0 || s.height <= 0 || s.width > 16384 || s.height > 16384)
      return fail("output size " + std::to_string(s.width) + "x" + std::to_string(s.height) + " is not supported");
    detail::LensPair lenses;
    std::string error;
    if (!detail::readLensPair(s.inputs, lenses, error)) return fail(error);
    const cv::Mat lens0 = readLensImage(s.inputs[0]);
    if (lens0.empty()) return fail("cannot read input " + s.inputs[0]);
    const cv::Mat lens1 = readLensImage(s.inputs[1]);
    if (lens1.empty()) return fail("cannot read input " + s.inputs[1]);
    // One map is built for a single frame size and used for both lenses, so differing sizes cannot
    // be served.
    if (lens0.size() != lens1.size()) return fail("lens image sizes differ");
    const detail::PanoramaMap map(lenses, lens0.size(), cv::Size(s.width, s.height), true);
    cv::Mat panorama;
    map.apply(lens0, lens1, panorama);
    std::vector<uchar> bytes;
    if (!cv::imencode(".jpg", panorama, bytes)) return fail("cannot encode the panorama");
    // Written beside the target under a temporary name, then renamed.
    std::string writeError;
    if (!ql::common::replaceFileContents(ql::common::pathFromUtf8(s.outputPath), std::string(bytes.begin(), bytes.end()),
                                         ".stitching.part", &writeError))
      return fail(writeError);
    return true;
  }

  bool fail(const std::string& text) {
    lastError = text;
    return false;
  }
};

ImageStitcher::ImageStitcher() : impl_(std::make_unique<Impl>()) {}
ImageStitcher::~ImageStitcher() = default;

void ImageStitcher::SetInputPath(const std::vector<std::string>& paths) { impl_->rec.set("SetInputPath", &StitchCallRecord::inputs, paths); }
void ImageStitcher::SetStitchType(int type) { impl_->rec.set("SetStitchType", &StitchCallRecord::stitchType, type); }
void ImageStitcher::SetHDRType(int type) { impl_->rec.set("SetHDRType", &StitchCallRecord::hdrType, type); }
void ImageStitcher::SetOutputPath(const std::string& path) { impl_->rec.set("SetOutputPath", &StitchCallRecord::outputPath, path); }
// Recorder::set stores one field per call, so setters with two values note the call once and
// assign the fields directly.
void ImageStitcher::SetOutputSize(int width, int height) {
  impl_->rec.note("SetOutputSize");
  impl_->rec.record.width = width;
  impl_->rec.record.height = height;
}
void ImageStitcher::EnableFlowState(bool on) { impl_->rec.set("EnableFlowState", &StitchCallRecord::flowState, on); }
void ImageStitcher::EnableDenoise(bool on) { impl_->rec.set("EnableDenoise", &StitchCallRecord::denoise, on); }
void ImageStitcher::EnableCuda(bool on) { impl_->rec.set("EnableCuda", &StitchCallRecord::cuda, on); }
void ImageStitcher::EnableColorPlus(bool on, const std::string& modelPath) {
  impl_->rec.note("EnableColorPlus");
  impl_->rec.record.colorPlus = on;
  impl_->rec.record.colorPlusModel = modelPath;
}

bool ImageStitcher::Stitch() {
  impl_->rec.note("Stitch");
  // Published before the work starts, so the record includes this "Stitch" call and is available
  // even when the stitch fails.
  detail::publishStitchCalls(impl_->rec.record);
  impl_->lastError.clear();
  // OpenCV reports errors as exceptions derived from std::exception; they become a false return
  // with their text here instead of reaching the caller.
  try {
    return impl_->stitch();
  } catch (const std::exception& e) {
    return impl_->fail(e.what());
  } catch (...) {
    return impl_->fail("stitch failed");
  }
}

std::string ImageStitcher::LastError() const { return impl_->lastError; }

}  // namespace ins_media
