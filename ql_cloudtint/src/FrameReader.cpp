#include "FrameReader.h"

#include <opencv2/videoio.hpp>

namespace cloudtint {
namespace {

class VideoFrameReader final : public FrameReader {
 public:
  bool open(const std::string& path) override { return capture_.open(path); }
  bool isOpened() const override { return capture_.isOpened(); }
  void setPosition(double position) override { capture_.set(cv::CAP_PROP_POS_FRAMES, position); }
  bool read(cv::Mat& frame) override {
    if (capture_.read(frame)) return true;
    frame.release();
    return false;
  }
  void release() override { capture_.release(); }

 private:
  cv::VideoCapture capture_;
};

}  // namespace

std::unique_ptr<FrameReader> makeVideoFrameReader() { return std::make_unique<VideoFrameReader>(); }

cv::Mat readFrameAt(FrameReader& reader, double position) {
  reader.setPosition(position);
  cv::Mat frame;
  if (!reader.read(frame)) frame.release();
  return frame;
}

}  // namespace cloudtint
