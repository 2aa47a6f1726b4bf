// Frame extraction: frame counts, single frames, frame lists and pictures
// numbered across videos, in a folder whose name is not ASCII, checked
// against sequential decoding and ffmpeg's frame selection.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <fstream>
#include <set>

#include "clipoffset/Video_optical_flow.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"

namespace fs = std::filesystem;

namespace {

// Frame f of a clip differs from its neighbours in colour and bar position.
cv::Mat numberedFrame(int f, int salt) {
  // From one frame to the next the channels change by 2, 2 and at least 7, about 3.7 on average,
  // which is why 2.0 can tell neighbours apart below. The salt shifts blue, so equal frame numbers
  // of two videos differ too.
  cv::Mat frame(64, 96, CV_8UC3, cv::Scalar((f * 2 + salt) % 256, 255 - f * 2, (f * 7) % 256));
  // The bar starts at column 79 at most and is 12 wide, so it stays inside the 96 columns.
  cv::rectangle(frame, cv::Rect(f % 80, 8, 12, 48), cv::Scalar(255, 255, 255), cv::FILLED);
  return frame;
}

void writeVideo(const std::string& path, int frames, int salt) {
  cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0, cv::Size(96, 64));
  // A failed ASSERT leaves only this helper, not the test that called it, and needs a void
  // function.
  ASSERT_TRUE(writer.isOpened());
  for (int f = 0; f < frames; ++f) writer.write(numberedFrame(f, salt));
}

// Every frame of a video decoded in order (no seeking).
std::vector<cv::Mat> decodeAll(const std::string& path) {
  cv::VideoCapture capture(path);
  std::vector<cv::Mat> frames;
  // The clone gives each stored frame its own pixels, as the capture may reuse its buffer for the
  // next read.
  for (cv::Mat frame; capture.read(frame);) frames.push_back(frame.clone());
  return frames;
}

double meanAbsDiff(const cv::Mat& a, const cv::Mat& b) {
  // The large value makes the "less than" checks fail for an empty or wrongly sized picture, where
  // absdiff would throw.
  if (a.size() != b.size() || a.type() != b.type()) return 1e9;
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  const cv::Scalar m = cv::mean(diff);
  return (m[0] + m[1] + m[2]) / 3.0;
}

// A directory is listed in no fixed order; the set makes two listings comparable.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The two videos are written once and shared by the tests, which therefore must not change them.
// Each test's state before and after is compared to enforce that, so pictures have to go to other
// folders.
class FrameExtractionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new test_support::TempDir("clipoffset_frames");
    // Must be set before first() and second() are used, since both build their paths from it.
    videos_ = root_->path / "相机_vidéo";
    fs::create_directories(videos_);
    writeVideo(first(), 100, 0);
    writeVideo(second(), 80, 100);
    // A file already bearing the name the readers once moved videos to.
    std::ofstream(videos_ / "_newVideo_Name_[]_0.mp4") << "keep";
  }
  static void TearDownTestSuite() { delete root_; }
  static std::string first() { return (videos_ / "VID_前.avi").string(); }
  static std::string second() { return (videos_ / "VID_后.avi").string(); }

  void SetUp() override {
    cwd_ = fs::current_path();
    before_ = listing(videos_);
  }
  // The caller's names and working folder are as they were.
  void TearDown() override {
    EXPECT_EQ(fs::current_path(), cwd_);
    EXPECT_EQ(listing(videos_), before_);
    EXPECT_EQ(test_support::readBytes((videos_ / "_newVideo_Name_[]_0.mp4").string()), "keep");
  }

  static test_support::TempDir* root_;
  static fs::path videos_;
  fs::path cwd_;
  std::set<std::string> before_;
};

// Filled in SetUpTestSuite, so no folder is made while static objects are being initialised.
test_support::TempDir* FrameExtractionTest::root_ = nullptr;
fs::path FrameExtractionTest::videos_;

}  // namespace

TEST_F(FrameExtractionTest, ImageNumCountsFramesAndGivesZeroForMissingVideo) {
  EXPECT_EQ(Video_optical_flow::imageNum(first()), 100);
  EXPECT_EQ(Video_optical_flow::imageNum(second()), 80);
  EXPECT_EQ(Video_optical_flow::imageNum((videos_ / "missing.avi").string()), 0);
}

TEST_F(FrameExtractionTest, SingleFrameAndPanFramesAreThePositionsAsked) {
  const std::vector<cv::Mat> frames = decodeAll(first());
  ASSERT_EQ(frames.size(), 100u);
  // Position 0 has to come from the first video of the list; the second one's frame 0 differs by
  // 100 in blue.
  EXPECT_LT(meanAbsDiff(Video_optical_flow::extractEveryCirlePicture({first(), second()}, 0), frames[0]), 0.5);
  EXPECT_LT(meanAbsDiff(Video_optical_flow::extractEveryCirlePicture({first()}, 37), frames[37]), 0.5);

  // Pan reads one position further: 0 gives the second frame.
  std::vector<cv::Mat> pan(1, frames[99]);
  // The vector already holds one picture, which shows that results are appended: the two frames
  // asked for land at indices 1 and 2.
  EXPECT_TRUE(Video_optical_flow::extractEveryCirlePicturePan({first(), second()}, {0, 41}, pan));
  ASSERT_EQ(pan.size(), 3u);
  EXPECT_LT(meanAbsDiff(pan[1], frames[1]), 0.5);
  EXPECT_LT(meanAbsDiff(pan[2], frames[42]), 0.5);
  // Rules out an unshifted read, which would have given frame 0.
  EXPECT_GT(meanAbsDiff(pan[1], frames[0]), 2.0);

  std::vector<cv::Mat> none;
  // Asking for no positions is a success that adds nothing.
  EXPECT_TRUE(Video_optical_flow::extractEveryCirlePicturePan({first()}, {}, none));
  EXPECT_TRUE(none.empty());
}

TEST_F(FrameExtractionTest, UnreadableVideoOrFrameIsReportedNotFatal) {
  const std::string missing = (videos_ / "missing.avi").string();
  testing::internal::CaptureStdout();
  // A readable second video does not make up for an unreadable first one.
  EXPECT_TRUE(Video_optical_flow::extractEveryCirlePicture({missing, first()}, 0).empty());
  // A video of 100 frames ends at position 99.
  EXPECT_TRUE(Video_optical_flow::extractEveryCirlePicture({first()}, 100).empty());
  EXPECT_TRUE(Video_optical_flow::extractEveryCirlePicture({}, 0).empty());
  std::vector<cv::Mat> frames;
  EXPECT_FALSE(Video_optical_flow::extractEveryCirlePicturePan({missing}, {1}, frames));
  EXPECT_TRUE(frames.empty());
  // The frame read before the one past the end stays appended.
  EXPECT_FALSE(Video_optical_flow::extractEveryCirlePicturePan({first()}, {5, 99, 6}, frames));
  // Position 5 gives frame 6, position 99 would need frame 100 and fails, and 6 is not tried any
  // more; going on would have left two frames.
  EXPECT_EQ(frames.size(), 1u);
  bool end_flag = false;
  EXPECT_FALSE(Video_optical_flow::extractCorrespondingIndexPicture({missing}, {1}, root_->str(), end_flag));
  // The flag stays false for an unreadable video, so a caller can tell that from having run out of
  // frames.
  EXPECT_FALSE(end_flag);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Video_optical_flow::extractEveryCirlePicture fail"), std::string::npos);
}

TEST_F(FrameExtractionTest, NumberBeyondTheLastVideoSetsTheEndFlag) {
  test_support::TempDir pictures("clipoffset_pics");
  bool end_flag = false;
  EXPECT_FALSE(Video_optical_flow::extractCorrespondingIndexPicture({first()}, {10, 50, 150}, pictures.str(), end_flag));
  EXPECT_TRUE(end_flag);
  // Numbers 10 and 50 are written before 150 is found to be out of range, and they stay on disk.
  EXPECT_EQ(listing(pictures.path), (std::set<std::string>{"pic10.png", "pic50.png"}));
  const std::vector<cv::Mat> frames = decodeAll(first());
  EXPECT_LT(meanAbsDiff(cv::imread(pictures.file("pic50.png")), frames[50]), 0.5);
  // Frames count from 0: number 100 of a 100-frame video is past its end.
  end_flag = false;
  EXPECT_FALSE(Video_optical_flow::extractCorrespondingIndexPicture({first()}, {99, 100}, pictures.str(), end_flag));
  EXPECT_TRUE(end_flag);
  // The valid number ahead of the failing one is still written.
  EXPECT_TRUE(fs::exists(pictures.path / "pic99.png"));
}

TEST_F(FrameExtractionTest, NumbersCountAcrossVideosAsFfmpegSelectsThem) {
  test_support::TempDir pictures("clipoffset_pics");
  bool end_flag = false;
  // 100 is the first frame of the second video.
  ASSERT_TRUE(Video_optical_flow::extractCorrespondingIndexPicture({first(), second()}, {90, 100, 120}, pictures.str(),
                                                                   end_flag));
  EXPECT_FALSE(end_flag);
  // Pictures carry the number asked for, not the position within their own video.
  EXPECT_EQ(listing(pictures.path), (std::set<std::string>{"pic90.png", "pic100.png", "pic120.png"}));
  struct Case {
    std::string video;
    int frame;
    const char* picture;
  };
  // The first video takes up numbers 0 to 99, so 100 and 120 are frames 0 and 20 of the second.
  const Case cases[] = {{first(), 90, "pic90.png"}, {second(), 0, "pic100.png"}, {second(), 20, "pic120.png"}};
  for (const Case& c : cases) {
    // The reference pictures share the folder, so the prefix keeps them from overwriting ours, and
    // they are made only after the listing was checked.
    const std::string expected = pictures.file(std::string("ffmpeg_") + c.picture);
    // The select filter counts frames from 0 as well. The backslash keeps the comma from being
    // read as the start of another filter.
    const ql_test::CommandResult r = ql_test::runCommand(
        {"ffmpeg", "-v", "error", "-i", c.video, "-vf", "select=eq(n\\," + std::to_string(c.frame) + ")", "-vframes",
         "1", expected});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const cv::Mat ours = cv::imread(pictures.file(c.picture));
    // The limit is wider than the 0.5 used elsewhere because two different programs decode and
    // convert the colours, yet it is below the step between neighbours.
    EXPECT_LT(meanAbsDiff(ours, cv::imread(expected)), 2.0) << c.picture;
    // Far from the neighbouring frame: the right frame, not a close one.
    const std::vector<cv::Mat> frames = decodeAll(c.video);
    // The next frame exists in each case: 91 of 100, and 1 and 21 of 80.
    EXPECT_GT(meanAbsDiff(ours, frames[c.frame + 1]), 2.0) << c.picture;
  }
}

TEST_F(FrameExtractionTest, UnusableOutputFolderRaisesTheFileSystemError) {
  bool end_flag = false;
  // A folder that does not exist and, below, a path that is a file both raise an exception instead
  // of returning false. TearDown then confirms that the video used as a folder is still listed.
  EXPECT_THROW(Video_optical_flow::extractCorrespondingIndexPicture({first()}, {1}, (root_->path / "no such").string(),
                                                                    end_flag),
               fs::filesystem_error);
  EXPECT_THROW(Video_optical_flow::extractCorrespondingIndexPicture({first()}, {1}, first(), end_flag),
               fs::filesystem_error);
}
