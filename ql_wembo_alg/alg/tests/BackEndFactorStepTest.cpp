// The per-frame back-end step: one vertex and one pose-list entry per scan,
// the key-frame decision, still events, hand factors and the hand-off to
// loop closure.
#include <cmath>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "BackEndTestSupport.h"
#include "wembo_refine/Control_Point.h"

using backend_test::BackEndRun;
using backend_test::pose_at;

namespace {

// Whether each scan of the run became a key frame, in order.
std::vector<bool> key_frame_flags(const BackEndRun& b) {
  std::vector<bool> flags(b.run.poses.size(), false);
  for (int k : b.run.key_frame_indices) flags[static_cast<std::size_t>(k)] = true;
  return flags;
}

}  // namespace

TEST(BackEndFactorStep, EveryScanGetsOneVertexAndOneEntryInEachList) {
  BackEndRun b;
  b.run.extrinsic_t = Eigen::Vector3d(0.1, 0.0, 0.2);
  for (int i = 0; i < 7; ++i) b.step(pose_at(0.4 * i), 0.1 * i + 0.05);
  const auto vertices = b.graph->getAllVertices();
  ASSERT_EQ(vertices.size(), 7u);
  ASSERT_EQ(b.run.poses.size(), 7u);
  ASSERT_EQ(b.run.lidar_poses.size(), 7u);
  ASSERT_EQ(b.run.key_pose_times.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_TRUE(b.run.lidar_poses[i].isApprox(b.run.poses[i] * b.run.extrinsic_matrix()));
    EXPECT_NEAR(b.run.key_pose_times[i], 0.1 * static_cast<double>(i) + 0.05, 1e-12);
  }
  // 0.4 m steps: key frames at 0, 1.2 and 2.4 m.
  EXPECT_EQ(b.run.key_frame_indices, (std::vector<std::int32_t>{0, 3, 6}));
  EXPECT_EQ(b.run.lidar_key_poses.size(), 3u);
  EXPECT_TRUE(b.run.pending_scan_clouds.empty()) << "a key frame takes the scans since the last one";
  EXPECT_EQ(b.run.key_frame_clouds.size(), 3u);
}

TEST(BackEndFactorStep, KeyFrameDecision) {
  struct Case {
    const char* name;
    int sub_frame_num;
    std::vector<Eigen::Matrix4d> scans;
    std::vector<bool> key;
    int counter_after;
  };
  const double th = 0.2;
  const Case cases[] = {
      {"the first scan, wherever it is", 0, {pose_at(5.0, 3.0, 1.0, 2.0)}, {true}, 0},
      {"two scans after a key frame never are", 2, {pose_at(0), pose_at(5), pose_at(10), pose_at(15)}, {true, false, false, true}, 0},
      {"a standing scan after the spacing is not", 2, {pose_at(0), pose_at(0.1), pose_at(0.2), pose_at(0.3)}, {true, false, false, false}, 3},
      {"yaw exactly at the threshold", 0, {pose_at(0), pose_at(0, 0, 0, th)}, {true, true}, 0},
      {"yaw just below the threshold", 0, {pose_at(0), pose_at(0, 0, 0, th - 1e-9)}, {true, false}, 1},
      {"distance at the threshold", 0, {pose_at(0), pose_at(1.0)}, {true, true}, 0},
  };
  for (const Case& c : cases) {
    BackEndRun b;
    b.run.params.loop_descriptor_config.sub_frame_num = c.sub_frame_num;
    b.run.params.key_frame_angle_threshold = th;
    for (const auto& p : c.scans) b.step(p);
    EXPECT_EQ(key_frame_flags(b), c.key) << c.name;
    EXPECT_EQ(b.run.frames_since_key_frame, c.counter_after) << c.name;
  }
}

TEST(BackEndFactorStep, StillEventNeedsTwentyCloseScansFarFromTheLastOne) {
  struct Case {
    const char* name;
    double odd_distance;  // of one window position from the window's mean
    std::function<void(BackEndRun&)> change;
    std::size_t events;
  };
  const auto none = [](BackEndRun&) {};
  const Case cases[] = {
      {"within 1.5 cm", 0.014, none, 1},
      {"one position 0.016 from the mean", 0.016, none, 0},
      {"an M2 recording", 0.0, [](BackEndRun& b) { b.run.product_type = 1; }, 0},
      {"aligned GNSS", 0.0, [](BackEndRun& b) { b.run.gnss_process.gps_initialization_flag = 2; }, 0},
      {"control points in use", 0.0, [](BackEndRun& b) { b.run.control_point->enabled = true; }, 0},
  };
  for (const Case& c : cases) {
    BackEndRun b;
    c.change(b);
    for (int i = 0; i < 3; ++i) imu_window.push_back(ImuSample{static_cast<double>(i), {}, {0.f, 0.f, 1.f}, {}});
    // Eleven key frames 2 m apart, then twenty scans standing at x = 30.
    for (int i = 0; i < 11; ++i) b.step(pose_at(2.0 * i));
    const double odd = c.odd_distance * 20.0 / 19.0;  // moves the mean by odd / 20
    for (int i = 0; i < 20; ++i) b.step(pose_at(i == 7 ? 30.0 + odd : 30.0));
    ASSERT_EQ(still_imu_events.size(), c.events) << c.name;
    if (c.events == 0) continue;
    EXPECT_EQ(still_imu_events[0].frame_index, 30u) << "the vertex of the twentieth standing scan";
    EXPECT_EQ(still_imu_events[0].imu_samples.size(), 3u);
    EXPECT_TRUE(b.run.still_position_window.empty());
    EXPECT_EQ(b.run.last_still_position, Eigen::Vector3d(30.0, 0.0, 0.0));
    // The next event needs twenty more scans, somewhere else.
    for (int i = 0; i < 19; ++i) b.step(pose_at(35.0));
    EXPECT_EQ(still_imu_events.size(), 1u);
    b.step(pose_at(35.0));
    EXPECT_EQ(still_imu_events.size(), 2u);
  }
}

TEST(BackEndFactorStep, HandEntriesWaitForTheirFrameAndGoOnePerKeyFrame) {
  BackEndRun b;
  b.run.params.hand_id = {3, 1};
  b.run.params.hand_addx = {0.0, 0.0};
  b.run.params.hand_addy = {0.0, 0.0};
  b.run.params.hand_addz = {0.0, 1.0};
  std::vector<int> applied;
  for (int i = 0; i < 7; ++i) {
    b.step(pose_at(2.0 * i));
    applied.push_back(b.run.next_hand_index);
  }
  // Entry 0 (frame 3) waits until frame 3 exists; entry 1 follows one key frame later.
  EXPECT_EQ(applied, (std::vector<int>{0, 0, 0, 0, 1, 2, 2}));
  ASSERT_EQ(b.graph->count("position"), 2);
  EXPECT_EQ(b.graph->calls.back().i, 1);
  EXPECT_TRUE(b.graph->calls.back().position.isApprox(Eigen::Vector3d(2.0, 0.0, 1.0)));
  // Weight 1000 per axis against the odometry's 100: frame 1 goes most of the way up.
  EXPECT_GT(b.graph->getVertex(1).translation().z(), 0.9);
}

TEST(BackEndFactorStep, LoopHandOffOnlyWithLoopClosureAndNoWaitOnAnEndedLoopThread) {
  for (bool loop_on : {false, true}) {
    BackEndRun b;
    b.run.params.loop_closure_enable_flag = loop_on;
    // Nobody consumes the queue here: an ended loop thread must not hold the step up.
    b.run.loop_thread_done_flag = true;
    for (int i = 0; i < 4; ++i) b.step(pose_at(2.0 * i));
    std::lock_guard<std::mutex> lock(b.run.loop_queue_mutex);
    if (!loop_on) {
      EXPECT_TRUE(b.run.loop_frame_queue.empty());
      EXPECT_TRUE(b.run.loop_submap_queue.empty());
      continue;
    }
    EXPECT_EQ(b.run.loop_frame_queue, (std::deque<int>{0, 1, 2, 3}));
    ASSERT_EQ(b.run.loop_submap_queue.size(), 4u);
    // Submap of key frame 3 in its own LiDAR frame: its scan point sits 1 m above it.
    const auto& last = *b.run.loop_submap_queue.back();
    ASSERT_FALSE(last.empty());
    bool own_point = false;
    for (const auto& p : last.points) own_point |= std::fabs(p.x) < 1e-4 && std::fabs(p.z - 1.0f) < 1e-4;
    EXPECT_TRUE(own_point);
  }
}
