#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FrameReader.h"

namespace {

// A video of `frames` frames whose frame p is a 4 x 2 image of value p. It
// counts what a real reader would decode: every frame a read or a grab passes
// (a seek itself decodes nothing here), and which reads were seeks.
class CountingVideo final : public cloudtint::FrameReader {
 public:
  struct Counts {
    std::map<int, int> decoded;  // frame -> times decoded
    std::vector<int> handedOut;  // frames converted into an image, in order
    std::vector<double> seeks;
  };
  CountingVideo(Counts& counts, int frames) : counts_(counts), frames_(frames) {}
  bool open(const std::string&) override {
    open_ = true;
    position_ = 0;
    return true;
  }
  bool isOpened() const override { return open_; }
  void setPosition(double position) override {
    counts_.seeks.push_back(position);
    position_ = position < 0.0 ? 0 : static_cast<int>(position);
  }
  bool read(cv::Mat& frame) override {
    if (!decode()) {
      frame.release();
      return false;
    }
    frame = cv::Mat(2, 4, CV_8UC1, cv::Scalar(position_));
    counts_.handedOut.push_back(position_++);
    return true;
  }
  bool grab() override {
    if (!decode()) return false;
    ++position_;
    return true;
  }
  void release() override { open_ = false; }

 private:
  bool decode() {
    if (!open_ || position_ >= frames_) return false;
    ++counts_.decoded[position_];
    return true;
  }
  Counts& counts_;
  int frames_;
  int position_ = 0;
  bool open_ = false;
};

int frameValue(const cv::Mat& frame) { return frame.empty() ? -1 : frame.at<std::uint8_t>(0, 0); }

}  // namespace

TEST(ForwardReadingReader, AscendingPositionsDecodeEachFrameOnceAndHandOutOnlyThoseAskedFor) {
  CountingVideo::Counts counts;
  const auto reader = cloudtint::makeForwardReadingReader(std::make_unique<CountingVideo>(counts, 100));
  ASSERT_TRUE(reader->open("video"));
  // Every fifth frame (the second pass), a jump over exactly the read-on
  // limit of frames (16 -> 33), one over more (33 -> 51), and the frame after.
  const std::vector<double> asked{1, 6, 11, 16, 33, 51, 52};
  for (double position : asked) EXPECT_EQ(frameValue(cloudtint::readFrameAt(*reader, position)), position);
  cv::Mat next;
  ASSERT_TRUE(reader->read(next));
  EXPECT_EQ(frameValue(next), 53);

  // Seeks only where the reader's place was unknown (the first read) or the
  // jump was too wide.
  EXPECT_EQ(counts.seeks, (std::vector<double>{1, 51}));
  EXPECT_EQ(counts.handedOut, (std::vector<int>{1, 6, 11, 16, 33, 51, 52, 53}));
  for (const auto& [frame, times] : counts.decoded) EXPECT_EQ(times, 1) << "frame " << frame;
  EXPECT_EQ(counts.decoded.size(), 33u + 3u);  // 1 .. 33 read on, then 51 .. 53

  // The reader keeps no reference to the images it handed out.
  EXPECT_EQ(next.u->refcount, 1);
}

TEST(ForwardReadingReader, BackwardsFractionalAndFailedPositionsSeek) {
  struct Case {
    const char* what;
    std::vector<double> asked;
    std::vector<double> seeks;
  };
  const std::vector<Case> cases{
      {"backwards", {10, 11, 4}, {10, 4}},
      {"fractional", {10, 12.5, 13}, {10, 12.5, 13}},
      {"negative", {-1, 0, 1}, {-1, 0}},
      // 100 is read on to and fails: the place is lost, 99 seeks.
      {"after the end", {98, 100, 99}, {98, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingVideo::Counts counts;
    const auto reader = cloudtint::makeForwardReadingReader(std::make_unique<CountingVideo>(counts, 100));
    ASSERT_TRUE(reader->open("video"));
    for (double position : c.asked) cloudtint::readFrameAt(*reader, position);
    EXPECT_EQ(counts.seeks, c.seeks);
  }
}

TEST(ForwardReadingReader, OpeningAgainForgetsThePlace) {
  CountingVideo::Counts counts;
  const auto reader = cloudtint::makeForwardReadingReader(std::make_unique<CountingVideo>(counts, 20));
  ASSERT_TRUE(reader->open("video"));
  cloudtint::readFrameAt(*reader, 3);
  reader->release();
  ASSERT_TRUE(reader->open("video"));
  EXPECT_EQ(frameValue(cloudtint::readFrameAt(*reader, 4)), 4);
  EXPECT_EQ(counts.seeks, (std::vector<double>{3, 4}));
}
