// Pairing of IMU extremes with video reversals, the pair file, and the
// averaging with its median window and network check.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "Video_optical_flow_probe.h"
#include "ql_test/RecordingTestSupport.h"

namespace {

// Both speeds are fixed and nonzero, so the speed ratio stays finite (60 / 45 = 1.33), and they
// reappear as 60 and 45 in the pair file.
Imu_extreme_point imuPoint(int type, float time) {
  Imu_extreme_point p;
  p.type = type;
  p.time = time;
  p.speed_before_extreme = 60.0f;
  p.speed_after_extreme = 45.0f;
  return p;
}

// The previous time and the gap must agree: a move at 10 s gets 9.5 and 0.5, the values expected
// in the pair file.
Video_move_action extremeMove(int type, float cur_time) {
  Video_move_action m;
  m.is_extreme = true;
  m.extreme_type = type;
  m.cur_time = cur_time;
  m.las_time = cur_time - 0.5f;
  m.video_key_frame_time_dis = 0.5f;
  return m;
}

// Fills in the raw and the corrected difference directly, so averaging can be tested without
// running the network.
Features_to_nn record(double ori, double nn_opt) {
  Features_to_nn r;
  r.ori = ori;
  r.nn_opt = nn_opt;
  return r;
}

// A file that cannot be opened gives an empty list, the same as an empty file. A final newline
// adds no extra entry.
std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Counts direct entries only, without descending into subfolders.
size_t listing_count(const std::filesystem::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// Member order matters: the folder must exist before the pair path is built from it, and the path
// before the estimator that receives it. Destruction runs in reverse, so the folder goes last.
struct PairFixture {
  test_support::TempDir dir{"clipoffset_pairs"};
  std::string pairs = dir.file("pairs.txt");
  std::unique_ptr<Video_optical_flow> flow = Video_optical_flow_probe::make("", pairs);
  std::string out;
  // Puts both lists straight into the estimator, so no video or IMU text is read. Captured output
  // is kept for the caller to search. An exception from the offset call would leave the capture
  // open, so failing cases must not come through here.
  float evaluate(const std::vector<Imu_extreme_point>& points, const std::vector<Video_move_action>& moves) {
    Video_optical_flow_probe::extremes(*flow) = points;
    Video_optical_flow_probe::moves(*flow) = moves;
    testing::internal::CaptureStdout();
    const float d = Video_optical_flow_probe::offset(*flow);
    out = testing::internal::GetCapturedStdout();
    return d;
  }
};

}  // namespace

TEST(PairAveragingTest, MedianWindowKeepsDifferencesWithinOneAndAHalfSeconds) {
  PairFixture f;
  // Differences 10, 11, 12 and 30: reference 11.5; 10 lies on the window's
  // edge and counts, 30 does not.
  const float d = f.evaluate({imuPoint(UP_TO_DOWN, 20), imuPoint(DOWN_TO_UP, 22), imuPoint(LEFT_TO_RIGHT, 24), imuPoint(RIGHT_TO_LEFT, 43)},
                             {extremeMove(UP_TO_DOWN, 10), extremeMove(DOWN_TO_UP, 11), extremeMove(LEFT_TO_RIGHT, 12), extremeMove(RIGHT_TO_LEFT, 13)});
  EXPECT_NEAR(d, 11.0, 2e-3);  // mean of 10, 11 and 12 plus the stand-in's small corrections
  EXPECT_EQ(Video_optical_flow_probe::diff(*f.flow), d);
  EXPECT_NE(f.out.find("> NN time_lidar - time_video: ori = 10.000000, nn_opt = "), std::string::npos);
  EXPECT_NE(f.out.find("> NN time_lidar - time_video: ori = 12.000000, nn_opt = "), std::string::npos);
  EXPECT_EQ(f.out.find("ori = 30.000000"), std::string::npos);
  // The plain mean still includes the outlier: (10 + 11 + 12 + 30) / 4 = 15.75. The windowed mean
  // of 11 is 4.75 away, within the 8 s limit, so the network part is valid.
  EXPECT_NE(f.out.find("> ori_avg_d_time = 15.750000, nn_avg_d_time = "), std::string::npos);
  EXPECT_NE(f.out.find("> NN part valid\r\n> avg_d_time: "), std::string::npos);
  EXPECT_NE(f.out.find("> Matched 4 extreme point\n\r"), std::string::npos);

  // One line per pair: the nine parameters, the pair index, the move's times
  // and gap, the IMU speeds and the raw difference.
  const std::vector<std::string> file = lines(f.pairs);
  ASSERT_EQ(file.size(), 4u);
  EXPECT_EQ(file[0], "100 0.01 5 10 1 3 10 10 0.5 0 9.5 10 0.5 60 45 10");
  // The fourth pair is written even though averaging drops it: 43 - 13 = 30. The file records
  // every pair, not just those inside the window.
  EXPECT_EQ(file[3], "100 0.01 5 10 1 3 10 10 0.5 3 12.5 13 0.5 60 45 30");
}

TEST(PairAveragingTest, UnwritablePairFileLeavesTheEstimate) {
  PairFixture f;
  // The parent folder does not exist and opening a file does not create it, so the write fails
  // while the four differences of 2 s still give an estimate.
  f.flow = Video_optical_flow_probe::make("", f.dir.file("no folder/pairs.txt"));
  const float d = f.evaluate({imuPoint(UP_TO_DOWN, 20), imuPoint(DOWN_TO_UP, 22), imuPoint(LEFT_TO_RIGHT, 24), imuPoint(RIGHT_TO_LEFT, 26)},
                             {extremeMove(UP_TO_DOWN, 18), extremeMove(DOWN_TO_UP, 20), extremeMove(LEFT_TO_RIGHT, 22), extremeMove(RIGHT_TO_LEFT, 24)});
  EXPECT_NEAR(d, 2.0, 2e-3);
  // Zero entries also shows that the fixture's first estimator, replaced above, left no file
  // behind.
  EXPECT_EQ(listing_count(f.dir.path), 0u);
}

TEST(PairAveragingTest, NetworkAverageIsTakenUpToEightSecondsFromThePlainOne) {
  struct Case {
    std::vector<double> ori;
    float plain;
    float expected;
    const char* verdict;
  };
  // Case one: the median is 0, so 32 is dropped and the network average is 0, exactly 8 from the
  // plain 8, which is still accepted. Case two: 32.5 / 4 = 8.125 is beyond 8, so the plain average
  // is returned. Case three: the median is 3, and even 1 and 5 lie 2 away, outside the 1.5 window.
  const Case cases[] = {
      {{0, 0, 0, 32}, 8.0f, 0.0f, "> NN part valid"},
      {{0, 0, 0, 32.5}, 8.125f, 8.125f, "> NN part invalid"},
      // Second and third more than 3 apart: nothing inside the window.
      {{0, 1, 5, 6}, 3.0f, 3.0f, "> NN part invalid"},
  };
  for (const Case& c : cases) {
    auto flow = Video_optical_flow_probe::make();
    std::vector<Features_to_nn> records;
    // The lists are written in ascending order but handed over largest first, so the result must
    // not depend on ascending input.
    for (auto it = c.ori.rbegin(); it != c.ori.rend(); ++it) records.push_back(record(*it, *it));
    testing::internal::CaptureStdout();
    const float d = Video_optical_flow_probe::average(*flow, records, c.plain);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(d, c.expected) << out;
    EXPECT_NE(out.find(std::string(c.verdict) + "\r\n"), std::string::npos) << out;
  }
}

TEST(PairAveragingTest, AnIMUPointWithoutPartnerLeavesTheLaterOnesUnpaired) {
  PairFixture f;
  // The pitch-maximum partner comes after the pitch minimum's: the walk
  // passes over the minimum while it waits for a maximum, and later moves
  // cannot serve the points behind.
  const float d = f.evaluate({imuPoint(UP_TO_DOWN, 20), imuPoint(DOWN_TO_UP, 22), imuPoint(LEFT_TO_RIGHT, 24), imuPoint(RIGHT_TO_LEFT, 26)},
                             {extremeMove(DOWN_TO_UP, 9), extremeMove(UP_TO_DOWN, 10), extremeMove(LEFT_TO_RIGHT, 11),
                              extremeMove(DOWN_TO_UP, 12), extremeMove(RIGHT_TO_LEFT, 13)});
  const auto& matched = Video_optical_flow_probe::matched(*f.flow);
  // The first point skips the move at 9 and takes 10; the second skips 11 and takes 12. The third
  // finds only the move at 13, of another type, and the moves run out for it and the fourth.
  ASSERT_EQ(matched.size(), 2u);
  EXPECT_EQ(matched[0].cur_time, 10.0f);
  EXPECT_EQ(matched[1].cur_time, 12.0f);
  // Not every point paired: no average, the offset stays 0.
  EXPECT_EQ(d, 0.0f);
  EXPECT_EQ(Video_optical_flow_probe::diff(*f.flow), 0.0f);
  EXPECT_EQ(f.out.find("avg_d_time"), std::string::npos);
  // Pairs found before the walk ran dry are still written, although no average is made.
  EXPECT_EQ(lines(f.pairs).size(), 2u);
}

TEST(PairAveragingTest, MovesThatAreNotExtremeArePassedOver) {
  PairFixture f;
  Video_move_action plain = extremeMove(DOWN_TO_UP, 9);
  // The type still matches the first IMU point, so only the flag keeps this move at 9 s from being
  // paired.
  plain.is_extreme = false;
  f.evaluate({imuPoint(DOWN_TO_UP, 20), imuPoint(UP_TO_DOWN, 22), imuPoint(LEFT_TO_RIGHT, 24), imuPoint(RIGHT_TO_LEFT, 26)},
             {plain, extremeMove(UP_TO_DOWN, 10), extremeMove(DOWN_TO_UP, 11), extremeMove(UP_TO_DOWN, 12),
              extremeMove(LEFT_TO_RIGHT, 13), extremeMove(RIGHT_TO_LEFT, 14)});
  const auto& matched = Video_optical_flow_probe::matched(*f.flow);
  ASSERT_EQ(matched.size(), 4u);
  // The walk passes the unflagged move at 9 and the other type at 10. The second point then takes
  // 12, because the move at 10 is already behind.
  EXPECT_EQ(matched[0].cur_time, 11.0f);
  EXPECT_EQ(matched[1].cur_time, 12.0f);
}

TEST(PairAveragingTest, NoVideoMovesFailWithTheirMessage) {
  PairFixture f;
  Video_optical_flow_probe::extremes(*f.flow) = {imuPoint(UP_TO_DOWN, 20)};
  bool failed = false;
  testing::internal::CaptureStdout();
  try {
    // Called directly inside a try block, so the output capture is closed even when this throws.
    Video_optical_flow_probe::offset(*f.flow);
  } catch (const std::exception&) {
    failed = true;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(failed);
  // Compares the whole output, so nothing may be printed before or after the message.
  EXPECT_EQ(out, "Video_optical_flow::return_d_time_between_video_and_imu fail, need imu and video extreme points data.\n\r");
  // The failure comes before the pair file is created.
  EXPECT_FALSE(std::ifstream(f.pairs).good());
}
