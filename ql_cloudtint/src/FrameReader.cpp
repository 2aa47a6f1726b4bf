/*
 * Reads video frames through OpenCV and, on request, replaces short forward seeks by grabbing the
 * frames in between. ForwardReadingReader wraps another reader and tracks the position that reader
 * stands at. A requested position is only noted, and the next read or grab decides whether to step
 * or seek.
 */
#include "FrameReader.h"

#include <opencv2/videoio.hpp>

#include <cmath>
#include <optional>
#include <utility>

namespace cloudtint {
namespace {

class VideoFrameReader final : public FrameReader {
 public:
  bool open(const std::string& path) override { return capture_.open(path); }
  bool isOpened() const override { return capture_.isOpened(); }
  void setPosition(double position) override { capture_.set(cv::CAP_PROP_POS_FRAMES, position); }
  bool read(cv::Mat& frame) override {
    if (capture_.read(frame)) return true;
    // Keeps a failed read from leaving the previous image in a reused frame.
    frame.release();
    return false;
  }
  bool grab() override { return capture_.grab(); }
  void release() override { capture_.release(); }

 private:
  cv::VideoCapture capture_;
};

class ForwardReadingReader final : public FrameReader {
 public:
  // Takes sole ownership; inner must not be null, and nothing else may move it, or the tracked
  // position would be wrong.
  explicit ForwardReadingReader(std::unique_ptr<FrameReader> inner) : inner_(std::move(inner)) {}
  bool open(const std::string& path) override {
    next_ = kUnknown;
    wanted_.reset();
    return inner_->open(path);
  }
  bool isOpened() const override { return inner_->isOpened(); }
  // Of several positions set in a row, only the last takes effect.
  void setPosition(double position) override { wanted_ = position; }
  bool read(cv::Mat& frame) override {
    goToWanted();
    return advanced(inner_->read(frame));
  }
  bool grab() override {
    goToWanted();
    return advanced(inner_->grab());
  }
  void release() override {
    next_ = kUnknown;
    wanted_.reset();
    inner_->release();
  }

 private:
  static constexpr double kUnknown = -1.0;

  // After a failure the position is unknown, so the next position asked for is reached by a seek.
  // An unknown position also stays unknown through successful reads.
  bool advanced(bool ok) {
    next_ = ok && next_ != kUnknown ? next_ + 1.0 : kUnknown;
    return ok;
  }

  void goToWanted() {
    if (!wanted_) return;
    const double target = *wanted_;
    wanted_.reset();
    // With next_ at 10, target 13 takes three grabs, while 27 (17 ahead), 9 and 12.5 seek.
    if (next_ != kUnknown && std::floor(target) == target && target >= next_ && target - next_ <= kMostFramesReadOn) {
      while (next_ < target)
        if (!advanced(inner_->grab())) break;
      // A failed grab has set next_ to kUnknown, so this test fails and the seek below still tries
      // the target.
      if (next_ == target) return;
    }
    inner_->setPosition(target);
    // Only a whole, non-negative position is known to be the next frame read.
    next_ = target >= 0.0 && std::floor(target) == target ? target : kUnknown;
  }

  std::unique_ptr<FrameReader> inner_;
  double next_ = kUnknown;  // the position the next read of `inner_` gives
  std::optional<double> wanted_;
};

}  // namespace

std::unique_ptr<FrameReader> makeVideoFrameReader() { return std::make_unique<VideoFrameReader>(); }

std::unique_ptr<FrameReader> makeForwardReadingReader(std::unique_ptr<FrameReader> inner) {
  return std::make_unique<ForwardReadingReader>(std::move(inner));
}

bool readFrameInto(FrameReader& reader, double position, cv::Mat& frame) {
  reader.setPosition(position);
  if (reader.read(frame)) return true;
  frame.release();
  return false;
}

cv::Mat readFrameAt(FrameReader& reader, double position) {
  reader.setPosition(position);
  cv::Mat frame;
  if (!reader.read(frame)) frame.release();
  return frame;
}

}  // namespace cloudtint
