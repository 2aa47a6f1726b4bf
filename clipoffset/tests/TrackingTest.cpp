// Video side of the time offset: corner mask, point acceptance, move
// directions, reversal classification and the steady runs that make moves.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "SwingClip.h"
#include "Video_optical_flow_probe.h"

namespace {

Video_move_action move(int direction, float cur_time) {
  Video_move_action m;
  m.direction = direction;
  m.cur_time = cur_time;
  return m;
}

// Feeds `still_before` frames of the resting scene, `moving` frames each
// shifted 3 px further right, then `still_after` frames without motion.
void feed(Video_optical_flow& flow, int still_before, int moving, int still_after) {
  const cv::Mat scene = swing_clip::texture(400, 300);
  const auto frame_at = [&](double dx) {
    cv::Mat frame;
    cv::warpAffine(scene, frame, cv::Matx23d(1, 0, dx - 40, 0, 1, -30), cv::Size(320, 240));
    return frame;
  };
  double dx = 0.0;
  for (int i = 0; i < still_before; ++i) Video_optical_flow_probe::track(flow, frame_at(dx));
  for (int i = 0; i < moving; ++i) Video_optical_flow_probe::track(flow, frame_at(dx += 3.0));
  for (int i = 0; i < still_after; ++i) Video_optical_flow_probe::track(flow, frame_at(dx));
}

}  // namespace

TEST(TrackingTest, MaskCoversTheCentralHalfOfColumnsAndAllRowsButTheLast) {
  auto flow = Video_optical_flow_probe::make();
  Video_optical_flow_probe::setFrame(*flow, 322, 240, 30.0f);
  const cv::Mat& mask = Video_optical_flow_probe::mask(*flow);
  ASSERT_EQ(mask.size(), cv::Size(322, 240));
  EXPECT_EQ(cv::countNonZero(mask), 161 * 239);
  EXPECT_EQ(mask.at<unsigned char>(0, 80), 255);
  EXPECT_EQ(mask.at<unsigned char>(238, 240), 255);
  EXPECT_EQ(mask.at<unsigned char>(0, 79), 0);
  EXPECT_EQ(mask.at<unsigned char>(0, 241), 0);
  EXPECT_EQ(mask.at<unsigned char>(239, 160), 0);
}

TEST(TrackingTest, PointsAreKeptOnlyWhenTrackedAndMovedMoreThanTheThreshold) {
  auto flow = Video_optical_flow_probe::make("", "", 2);  // min_points 2, min_move_pixels 1
  Video_optical_flow_probe::points(*flow, 0) = {{10, 10}, {10, 10}, {10, 10}, {10, 10}};
  Video_optical_flow_probe::points(*flow, 1) = {{11, 10}, {10.5f, 10.6f}, {20, 20}, {9, 9}};
  Video_optical_flow_probe::status(*flow) = {1, 1, 0, 1};
  const bool expected[] = {false, true, false, true};  // exactly 1 px is not more than 1
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Video_optical_flow_probe::accept(*flow, i), expected[i]) << i;
  EXPECT_FALSE(Video_optical_flow_probe::needPoints(*flow));
  Video_optical_flow_probe::points(*flow, 0).resize(2);
  EXPECT_TRUE(Video_optical_flow_probe::needPoints(*flow));
}

TEST(TrackingTest, MeanVectorGivesTheMoveDirection) {
  struct Case {
    cv::Point2f v;
    int direction;
  };
  const Case cases[] = {{{3, -3}, MOVE_DOWN}, {{-3.1f, 3}, MOVE_RIGHT}, {{0, 0}, MOVE_DOWN}, {{5, 1}, MOVE_LEFT}, {{0.5f, 2}, MOVE_UP}, {{-1, -4}, MOVE_DOWN}};
  auto flow = Video_optical_flow_probe::make();
  for (const Case& c : cases)
    EXPECT_EQ(Video_optical_flow_probe::direction(*flow, c.v), c.direction) << c.v;
}

TEST(TrackingTest, OppositeMovesWithinFiveSecondsAreReversals) {
  struct Case {
    std::vector<Video_move_action> moves;
    std::vector<int> types;  // extreme_type of each move after packing
  };
  const Case cases[] = {
      {{move(MOVE_UP, 10.0f), move(MOVE_DOWN, 15.0f)}, {NOT_EXTREME_POINT, UP_TO_DOWN}},
      {{move(MOVE_UP, 10.0f), move(MOVE_DOWN, 15.1f)}, {NOT_EXTREME_POINT, NOT_EXTREME_POINT}},
      {{move(MOVE_DOWN, 1.0f), move(MOVE_UP, 2.0f)}, {NOT_EXTREME_POINT, DOWN_TO_UP}},
      {{move(MOVE_LEFT, 1.0f), move(MOVE_RIGHT, 2.0f), move(MOVE_LEFT, 3.0f)},
       {NOT_EXTREME_POINT, LEFT_TO_RIGHT, RIGHT_TO_LEFT}},
      {{move(MOVE_UP, 1.0f), move(MOVE_LEFT, 2.0f), move(MOVE_LEFT, 3.0f)},
       {NOT_EXTREME_POINT, NOT_EXTREME_POINT, NOT_EXTREME_POINT}},
  };
  for (const Case& c : cases) {
    auto flow = Video_optical_flow_probe::make();
    testing::internal::CaptureStdout();
    for (const Video_move_action& m : c.moves) Video_optical_flow_probe::pack(*flow, m);
    testing::internal::GetCapturedStdout();
    const auto& moves = Video_optical_flow_probe::moves(*flow);
    ASSERT_EQ(moves.size(), c.types.size());
    for (size_t i = 0; i < moves.size(); ++i) {
      EXPECT_EQ(moves[i].extreme_type, c.types[i]) << i;
      EXPECT_EQ(moves[i].is_extreme, c.types[i] != NOT_EXTREME_POINT) << i;
    }
    // The first move is never extreme and has no extreme name.
    EXPECT_EQ(moves[0].extreme_name, "");
    EXPECT_EQ(moves.back().extreme_name, c.types.back() == NOT_EXTREME_POINT ? "NOT_EXTREME_POINT" : moves.back().extreme_name);
  }
}

TEST(TrackingTest, RunOfExactlyMinStableFramesMakesAMove) {
  // min_stable_frames 4: four moving frames give four steady frames.
  for (const int moving : {4, 3}) {
    auto flow = Video_optical_flow_probe::make("", "", 10, 4);
    Video_optical_flow_probe::setFrame(*flow, 320, 240, 25.0f);
    testing::internal::CaptureStdout();
    feed(*flow, 1, moving, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    const auto& moves = Video_optical_flow_probe::moves(*flow);
    ASSERT_EQ(moves.size(), moving == 4 ? 1u : 0u) << out;
    if (moves.empty()) continue;
    // Scene points move right: the camera turned left. The run starts with
    // the first tracked frame, 1 / fps.
    EXPECT_EQ(moves[0].direction, MOVE_LEFT);
    EXPECT_EQ(moves[0].direction_name, "MOVE_LEFT");
    EXPECT_EQ(moves[0].stable_frame_num, 4);
    EXPECT_FLOAT_EQ(moves[0].cur_time, 1.0f / 25.0f);
    // Mean displacement since detection on the resting frame: 4 x 3 px.
    EXPECT_NEAR(moves[0].avg_vec_x, 12.0f, 0.5f);
    EXPECT_NEAR(moves[0].avg_vec_y, 0.0f, 0.5f);
    EXPECT_EQ(moves[0].video_key_frame_time_dis, 0.0f);
    // No progress line for the first frame; the second shows index 1, t = 1 / fps.
    EXPECT_EQ(out.find("> cur_frame_index: 0 "), std::string::npos);
    EXPECT_NE(out.find("> cur_frame_index: 1 / 0, t: 0.040000"), std::string::npos);
  }
}

TEST(TrackingTest, SecondMoveCarriesTheGapFromThePreviousRun) {
  auto flow = Video_optical_flow_probe::make("", "", 10, 3);
  Video_optical_flow_probe::setFrame(*flow, 320, 240, 20.0f);
  testing::internal::CaptureStdout();
  feed(*flow, 1, 4, 3);  // steady frames 1-4, still 5-7
  feed(*flow, 0, 5, 1);  // frame 8 jumps in count, steady 9-12
  testing::internal::GetCapturedStdout();
  const auto& moves = Video_optical_flow_probe::moves(*flow);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_FLOAT_EQ(moves[1].las_time, 4 / 20.0f);
  EXPECT_FLOAT_EQ(moves[1].cur_time, 9 / 20.0f);
  EXPECT_FLOAT_EQ(moves[1].video_key_frame_time_dis, 5 / 20.0f);
  EXPECT_EQ(moves[1].extreme_type, NOT_EXTREME_POINT);  // same direction twice
}

TEST(TrackingTest, UnsteadyAfterUnsteadyMakesNoMoveEvenWithoutMinimum) {
  auto flow = Video_optical_flow_probe::make("", "", 10, 0);
  Video_optical_flow_probe::setFrame(*flow, 320, 240, 25.0f);
  testing::internal::CaptureStdout();
  feed(*flow, 4, 0, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(Video_optical_flow_probe::moves(*flow).empty());
}
