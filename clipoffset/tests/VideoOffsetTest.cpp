// The whole estimate on a synthetic swing recording, and the run's failures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "SwingClip.h"
#include "Video_optical_flow_probe.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"

namespace {

constexpr double kFps = 30.0;
constexpr double kSeconds = 9.0;
// At mid-swing the pitch turns at 0.6 pi rad/s, which is about 5 pixels per frame at 30 fps, and
// the yaw about 4.2. Both are well above the movement threshold; near a reversal the motion falls
// below it.
constexpr double kPixelsPerRad = 80.0;
constexpr double kClockOffset_s = 2.0;
constexpr unsigned kMinMovePixels = 1;

// Video time of the first steady frame after a reversal at t_r: the first
// frame whose motion since the frame before exceeds min_move_pixels keeps its
// points again but jumps in count (unsteady); the frame after it is steady.
double firstSteadyFrameAfter(double t_r) {
  // Starts at the first frame on or after the reversal. The loop has no upper limit, so motion
  // above the threshold must follow t_r. For 3.5 s it starts at frame 105; the shifts are 0.26,
  // 0.26, 0.79 and then 1.30 pixels at frame 108, so the result is 109 / 30 = 3.633 s.
  for (int f = static_cast<int>(std::ceil(t_r * kFps));; ++f) {
    const double t0 = (f - 1) / kFps, t1 = f / kFps;
    // Pitch and yaw swing at separate times, so the sum is simply the shift along whichever axis
    // is moving.
    const double moved = kPixelsPerRad * (std::fabs(swing_clip::yawOffset(t1) - swing_clip::yawOffset(t0)) +
                                          std::fabs(swing_clip::pitchOffset(t1) - swing_clip::pitchOffset(t0)));
    if (moved > kMinMovePixels) return (f + 1) / kFps;
  }
}

// The folder is declared first because the three paths are built from it before the constructor
// body writes the clip and the IMU text.
struct SwingRecording {
  test_support::TempDir dir{"clipoffset_swing"};
  std::string video = dir.file("swing.avi");
  std::string imu = dir.file("imu_origin_log.txt");
  std::string pairs = dir.file("pairs.txt");
  SwingRecording() {
    // Fatal assertions cannot be used in a constructor, so a failed write is reported here and the
    // test carries on.
    EXPECT_TRUE(swing_clip::writeClip(video, 320, 240, kFps, kSeconds, kPixelsPerRad));
    EXPECT_TRUE(swing_clip::writeImu(imu, kSeconds, kClockOffset_s));
  }
  // Each call builds a fresh estimator on the same files; only the length of video to read varies.
  // The numeric arguments come back in this order as the first nine columns of the pair file.
  std::unique_ptr<Video_optical_flow> estimate(float seconds) const {
    return std::make_unique<Video_optical_flow>(video, imu, pairs, 200, 0.01, 8.0, 20u, kMinMovePixels, 5u, 15u,
                                                seconds, 7.5f);
  }
};

}  // namespace

TEST(VideoOffsetTest, SwingClipGivesTheClockOffset) {
  SwingRecording rec;
  auto flow = rec.estimate(static_cast<float>(kSeconds));
  EXPECT_EQ(flow->getDiffTimeData(), 0.0f);
  // The capture must be opened before run.
  ASSERT_TRUE(flow->openVideoCapture());
  testing::internal::CaptureStdout();
  const bool ok = flow->run();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << out;

  // Each raw difference is the IMU reversal time minus the first steady frame
  // after the video reversal.
  auto& matched = Video_optical_flow_probe::matched(*flow);
  auto& extremes = Video_optical_flow_probe::extremes(*flow);
  ASSERT_EQ(matched.size(), 4u);
  const int types[4] = {UP_TO_DOWN, DOWN_TO_UP, LEFT_TO_RIGHT, RIGHT_TO_LEFT};
  double lag_sum = 0.0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(extremes[i].type, types[i]);
    EXPECT_EQ(matched[i].extreme_type, types[i]);
    // The peak can fall between two IMU samples, so one sample period of 2.5 ms is allowed, plus a
    // little for rounding.
    EXPECT_NEAR(extremes[i].time, swing_clip::kReversals_s[i] + kClockOffset_s, 1.0 / 400.0 + 1e-4);
    // For the pitch maximum this is 3.5 + 2 - 3.633 = 1.867 s. Tracking may start a move slightly
    // earlier or later than the ideal motion suggests, hence the two-frame tolerance below.
    const double predicted = swing_clip::kReversals_s[i] + kClockOffset_s - firstSteadyFrameAfter(swing_clip::kReversals_s[i]);
    const double d = extremes[i].time - matched[i].cur_time;
    EXPECT_NEAR(d, predicted, 2.0 / kFps) << "pair " << i;
    lag_sum += matched[i].cur_time - swing_clip::kReversals_s[i];
  }
  // The estimate falls short of the true offset by the mean move-start lag.
  std::printf("move-start lag %.3f s, estimate %.4f s\n", lag_sum / 4, flow->getDiffTimeData());
  // The tolerance is wide because the move-start lag, about 0.13 s by the prediction above, is
  // part of the estimate.
  EXPECT_NEAR(flow->getDiffTimeData(), kClockOffset_s, 0.4);
  EXPECT_NE(out.find("> NN part valid"), std::string::npos);

  // Reads the pair file with a separate parser. Splitting on single spaces must give 16 fields:
  // nine parameters, the pair index, five times and speeds, and the difference, which is printed
  // for the check below.
  const ql_test::CommandResult r = ql_test::runPythonCode(
      "import sys\n"
      "rows=[l.split(' ') for l in open(sys.argv[1]).read().split('\\n') if l]\n"
      "assert len(rows)==4 and all(len(r)==16 for r in rows), rows\n"
      "v=[[float(x) for x in r] for r in rows]\n"
      "assert [int(r[9]) for r in v]==[0,1,2,3]\n"
      "assert v[0][:9]==[200,0.01,8,20,1,5,15,9,7.5], v[0][:9]\n"
      "print(' '.join(repr(r[15]) for r in v))\n",
      {rec.pairs});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream diffs(r.out);
  for (int i = 0; i < 4; ++i) {
    double d = 0;
    ASSERT_TRUE(diffs >> d);
    // The small tolerance allows for digits lost when the difference is written as text.
    EXPECT_NEAR(d, extremes[i].time - matched[i].cur_time, 1e-5);
  }
}

TEST(VideoOffsetTest, ZeroSecondsReadsNoFrameAndFailsWithoutEndingTheProcess) {
  SwingRecording rec;
  auto flow = rec.estimate(0.0f);
  ASSERT_TRUE(flow->openVideoCapture());
  testing::internal::CaptureStdout();
  // The missing moves must show up as a false return, not as an exception leaving run.
  EXPECT_FALSE(flow->run());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("cur_frame_index"), std::string::npos);
  EXPECT_NE(out.find("Video_optical_flow::return_d_time_between_video_and_imu fail, need imu and video extreme points data.\n\r"),
            std::string::npos);
  // The IMU text is still read and yields its four reversals, so the failure comes from the video
  // side alone.
  EXPECT_EQ(Video_optical_flow_probe::extremes(*flow).size(), 4u);
  EXPECT_EQ(flow->getDiffTimeData(), 0.0f);
}

TEST(VideoOffsetTest, ShortVideoFinishesPlayOnceAndUnopenableVideoFails) {
  SwingRecording rec;
  // The limit of 60 s is far beyond the 9 s clip of 270 frames, so reading stops at the end of the
  // stream, which counts as success.
  auto flow = rec.estimate(60.0f);
  ASSERT_TRUE(flow->openVideoCapture());
  testing::internal::CaptureStdout();
  EXPECT_TRUE(flow->run());
  const std::string out = testing::internal::GetCapturedStdout();
  const size_t first = out.find("> Video data play finish.!\n\r");
  ASSERT_NE(first, std::string::npos);
  // Searching from one character past the first match finds only a second message, which must not
  // exist.
  EXPECT_EQ(out.find("> Video data play finish.!", first + 1), std::string::npos);

  // The IMU file is valid here, so the unopenable video is the only cause of failure.
  Video_optical_flow missing(rec.dir.file("none.avi"), rec.imu, rec.pairs, 200, 0.01, 8.0, 20, 1, 5, 15, 9.0f, 0.0f);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(missing.openVideoCapture());
  // Running after a failed open must also return false and leave the offset at zero.
  EXPECT_FALSE(missing.run());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(missing.getDiffTimeData(), 0.0f);
}
