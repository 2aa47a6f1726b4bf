// Pose optimisation over a filled global map: the span re-solve and the rigid
// tail, marks, RTK and pins with their log lines, data sets with and without
// a breakpoint, frame mode, and a map without key frames.
#include "MergeCloudTestSupport.h"
#include "PoseTestSupport.h"

#include "map/GlobalMapCached.h"
#include "optimization/PoseOptimization.h"
#include "ql_test/SpdlogCapture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using merge_test::ScratchDir;

using pose_test::makePose;
using pose_test::maxDiff;
using pose_test::translationOf;

Pose4d relative(const Pose4d& from, const Pose4d& to) {
  return (Eigen::Affine3d(from).inverse() * Eigen::Affine3d(to)).matrix();
}

struct Frame {
  Pose4d pose;
  int data;
};

// A global map in a scratch folder: frames 0.1 s apart, base time 100 + data
// set, the given key frames.
struct MapFixture {
  explicit MapFixture(const std::string& tag) : dir(tag), map(1000, dir.folder()) {}

  void fill(const std::vector<Frame>& frames, const std::vector<int>& keys) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      map.add_pose(frames[i].pose);
      map.add_origin_pose(frames[i].pose);
      map.add_time(0.1 * static_cast<double>(i));
      map.add_base_time(100.0 + frames[i].data);
      map.add_data_index(frames[i].data);
      map.add_empty_cloud();
    }
    for (int k : keys) map.add_key_index(k);
  }
  // n frames of one data set along a gentle curve.
  void fillCurve(int n, const std::vector<int>& keys, int data = 0) {
    std::vector<Frame> frames;
    for (int i = 0; i < n; ++i) frames.push_back({makePose(0.5 * i, 0.01 * i * i, 0, 0.02 * i), data});
    fill(frames, keys);
  }
  double keyTime(std::uint64_t k) { return map.get_key_time_at(k) + map.get_key_base_time_at(k); }

  ScratchDir dir;
  GlobalMapCached map;
};

TEST(PoseOptimization, SpansAreResolvedAndTheTailFollowsTheLastKeyFrame) {
  MapFixture f("popt_spans");
  f.fillCurve(25, {0, 10, 20});
  const PoseQueue original = f.map.get_poses();
  PoseOptimization opt(&f.map);
  opt.add_all_pose_obs();
  // A loop that wants key 1 half a metre to the side of where odometry puts it.
  const Pose4d pulled = (Eigen::Translation3d(0, 0.5, 0) * Eigen::Affine3d(original[10])).matrix();
  opt.add_loop_obs(0, 1, relative(original[0], pulled));
  opt.optimization();

  const PoseQueue keys = opt.pose_graph.get_poses();
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_GT(maxDiff(keys[1], original[10]), 0.1);
  const int keyFrames[] = {0, 10, 20};
  for (int k = 0; k < 3; ++k) EXPECT_LT(maxDiff(f.map.get_pose_at(keyFrames[k]), keys[k]), 1e-12) << k;

  // Each span, moved rigidly onto its optimised start, is bent towards the
  // next optimised key frame: the bend grows along the span.
  for (int a = 0; a < 2; ++a) {
    const int b = keyFrames[a];
    const Eigen::Affine3d move = Eigen::Affine3d(keys[a]) * Eigen::Affine3d(original[b]).inverse();
    double previous = -1.0;
    for (int j = b; j <= b + 10; ++j) {
      const double bend = (translationOf(f.map.get_pose_at(j)) - (move * translationOf(original[j]))).norm();
      EXPECT_GT(bend, previous) << "frame " << j;
      previous = bend;
    }
  }
  // Frames 20..24 keep their pose relative to frame 20.
  for (int j = 20; j < 25; ++j)
    EXPECT_LT(maxDiff(f.map.get_pose_at(j), (Eigen::Affine3d(keys[2]) * Eigen::Affine3d(relative(original[20], original[j]))).matrix()),
              1e-9)
        << j;
}

TEST(PoseOptimization, ASingleKeyFrameMovesEveryFrameRigidly) {
  MapFixture f("popt_single");
  f.fillCurve(8, {0});
  PoseOptimization opt(&f.map);
  opt.add_all_pose_obs();
  const Pose4d key = f.map.get_pose_at(0);
  // The map moves after the nodes were taken; the graph is not re-read, so
  // optimisation carries every frame back onto the key frame's node.
  const Pose4d shift = makePose(1, 2, 3, 0.4);
  PoseQueue moved = f.map.get_poses();
  for (Pose4d& p : moved) p = shift * p;
  f.map.set_poses_from(0, moved);
  opt.optimization();
  for (int j = 0; j < 8; ++j) EXPECT_LT(maxDiff(f.map.get_pose_at(j), shift.inverse() * moved[j]), 1e-9) << j;
  EXPECT_LT(maxDiff(f.map.get_pose_at(0), key), 1e-12);
}

TEST(PoseOptimization, MarksAndRtkTakeOneTimePerNodeInterval) {
  MapFixture f("popt_marks");
  // Data set 0: frames 0..9, keys 0, 2, 4, 6, 8 (nodes 0..4); data set 1:
  // frames 10..13, keys 10, 12 (nodes 5, 6).
  std::vector<Frame> frames;
  for (int i = 0; i < 14; ++i) frames.push_back({makePose(i, 0, 0, 0), i < 10 ? 0 : 1});
  f.fill(frames, {0, 2, 4, 6, 8, 10, 12});
  ql_test::SpdlogCapture log;
  PoseOptimization opt(&f.map);
  opt.add_all_pose_obs();
  const std::deque<double> marks = {f.keyTime(0) - 5.0, f.keyTime(1), f.keyTime(2) + 0.05,
                                    f.keyTime(2) + 0.06, f.keyTime(4) + 0.01, f.keyTime(6) + 1.0};
  opt.add_mark_obs(0, marks);
  opt.add_rtk_obs(1, {f.keyTime(5)});

  // Nodes 1 and 2 carry a mark beside their two odometry edges; node 4, the
  // last of data set 0, has no interval and so no mark.
  const int expected[] = {1, 3, 3, 2, 1, 2, 1};
  for (int n = 0; n < 7; ++n) EXPECT_EQ(opt.pose_graph.residual_blocks_on(n), expected[n]) << "node " << n;
  EXPECT_EQ(log.countLine(fmt::format("pose graph mark. add_pos_obs time: {}", marks[1])), 1);
  EXPECT_EQ(log.countLine(fmt::format("pose graph mark. add_pos_obs time: {}", marks[2])), 1);
  EXPECT_EQ(log.countLine(fmt::format("pose graph rtk. add_pos_obs time: {}", f.keyTime(5))), 1);
  EXPECT_EQ(log.text().find(fmt::format("time: {}", marks[3])), std::string::npos);
  EXPECT_EQ(log.countLine("PoseOptimization::add_all_pose_obs(). pose_graph.get_poses().size(): 7"), 1);
}

TEST(PoseOptimization, PinsTheExtremeNodesEarliestFirstOnTies) {
  MapFixture f("popt_pin");
  const double xy[][2] = {{0, 0}, {-1, 2}, {3, -1}, {-1, -1}, {3, 2}, {1, 1}, {-5, 9}};
  std::vector<Frame> frames;
  for (int i = 0; i < 7; ++i) frames.push_back({makePose(xy[i][0], xy[i][1], 0, 0), i < 6 ? 0 : 1});
  f.fill(frames, {0, 1, 2, 3, 4, 5, 6});
  ql_test::SpdlogCapture log;
  PoseOptimization opt(&f.map);
  opt.add_all_pose_obs();
  opt.add_pin_obs(0);
  opt.add_pin_obs(7);  // no node: nothing added
  EXPECT_EQ(log.countLine("pose graph pin. add_pos_obs index: 0, 5, 1, 2, 2, 1"), 1);
  EXPECT_EQ(opt.pose_graph.residual_block_count(), 5 + 6);
}

TEST(PoseOptimization, ASecondDataSetMovesOnlyThroughItsBreakpoint) {
  for (const bool joined : {false, true}) {
    SCOPED_TRACE(joined);
    MapFixture f(joined ? "popt_joined" : "popt_apart");
    std::vector<Frame> frames;
    for (int i = 0; i < 10; ++i) frames.push_back({makePose(i, 0, 0, 0.03 * i), 0});
    for (int i = 0; i < 6; ++i) frames.push_back({makePose(20 + i, 5, 0, 0), 1});
    f.fill(frames, {0, 3, 6, 9, 10, 12, 15});
    const PoseQueue original = f.map.get_poses();
    PoseOptimization opt(&f.map);
    opt.pose_graph_use_key_frame = true;
    opt.add_all_pose_obs();
    // A hard position observation a metre beside node 2 bends data set 0.
    opt.pose_graph.add_pos_obs(2, translationOf(original[6]) + Eigen::Vector3d(0, 1, 0),
                               Eigen::Vector3d(1e-6, 1e-6, 1e-6));
    const Pose4d rel = makePose(1, 0.2, 0, 0.1);
    if (joined) opt.add_breakpoint_obs(0, 1, rel);
    opt.optimization();
    EXPECT_GT(maxDiff(f.map.get_pose_at(9), original[9]), 1e-3);
    if (!joined) {
      for (int j = 10; j < 16; ++j) EXPECT_LT(maxDiff(f.map.get_pose_at(j), original[j]), 1e-9) << j;
    } else {
      const Pose4d expected = f.map.get_pose_at(9) * rel;
      EXPECT_LT((translationOf(f.map.get_pose_at(10)) - translationOf(expected)).norm(), 1e-3);
    }
  }
}

TEST(PoseOptimization, FrameModeUsesFrameIndices) {
  MapFixture f("popt_frames");
  std::vector<int> keys;
  for (int k = 0; k < 50; ++k) keys.push_back(2 * k);
  f.fillCurve(100, keys);
  const PoseQueue original = f.map.get_poses();
  ql_test::SpdlogCapture log;
  PoseOptimization opt(&f.map);
  opt.pose_graph_use_key_frame = false;
  opt.add_all_pose_obs();
  opt.add_loop_obs(3, 40, relative(original[6], original[80]));
  EXPECT_EQ(log.countLine("PoseOptimization::add_all_pose_obs(). pose_graph.get_poses().size(): 100"), 1);
  EXPECT_EQ(log.countLine("pose graph loop. index0: 6, index1: 80"), 1);
  EXPECT_EQ(opt.pose_graph.residual_blocks_on(80), 3);
  opt.optimization();
  for (int j = 0; j < 100; ++j) EXPECT_LT(maxDiff(f.map.get_pose_at(j), original[j]), 1e-9) << j;
  EXPECT_EQ(log.countLine("PoseOptimization::optimization()"), 1);
}

TEST(PoseOptimization, KeyFrameModeWithoutKeyFramesLeavesTheMapAlone) {
  MapFixture f("popt_nokeys");
  f.fillCurve(6, {});
  const PoseQueue original = f.map.get_poses();
  ql_test::SpdlogCapture log;
  PoseOptimization opt(&f.map);
  EXPECT_TRUE(opt.pose_graph_use_key_frame);  // the mode the merge pipeline uses
  opt.add_all_pose_obs();
  opt.optimization();
  EXPECT_EQ(f.map.get_poses(), original);
  EXPECT_NE(log.text().find("no key frame; the global map is left unchanged"), std::string::npos);
}

}  // namespace
