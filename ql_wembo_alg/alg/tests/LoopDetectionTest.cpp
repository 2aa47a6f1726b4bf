// Loop detection of the run: the loop-closure thread, the per-key-frame
// search (distance search with registration, path angle, GNSS area, process
// filter, the skip after an accepted loop) and the head-and-tail search, on a
// walled room walked around a rectangle with drifting odometry.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

#include <Eigen/Geometry>

#include "BackEndTestSupport.h"
#include "InputTestSupport.h"
#include "loop/loop_candidate_geometry.h"
#include "loop/registration_overlap.h"
#include "map/MapCloud.h"
#include "run/MappingProcess.h"
#include "wembo_refine/mapping_run_state.h"

using backend_test::pose_at;
using input_test::LogCapture;
using input_test::ScratchDir;

namespace {

using PoseList = MappingProcess::PoseList;
using Cloud = pcl::PointCloud<pcl::PointXYZI>;

// ---- Scene: a 14 x 10 x 3 m room with three boxes of different sizes -------

void add_face(std::vector<Eigen::Vector3d>& out, const Eigen::Vector3d& origin, const Eigen::Vector3d& u,
              const Eigen::Vector3d& v, double step) {
  const int nu = static_cast<int>(u.norm() / step), nv = static_cast<int>(v.norm() / step);
  for (int a = 0; a <= nu; ++a)
    for (int b = 0; b <= nv; ++b) out.push_back(origin + u * (a / double(nu)) + v * (b / double(nv)));
}

void add_box(std::vector<Eigen::Vector3d>& out, const Eigen::Vector3d& low, const Eigen::Vector3d& size, double step) {
  const Eigen::Vector3d x(size.x(), 0, 0), y(0, size.y(), 0), z(0, 0, size.z());
  add_face(out, low, x, z, step);
  add_face(out, low + y, x, z, step);
  add_face(out, low, y, z, step);
  add_face(out, low + x, y, z, step);
  add_face(out, low + z, x, y, step);
}

const std::vector<Eigen::Vector3d>& room() {
  static const std::vector<Eigen::Vector3d> points = [] {
    std::vector<Eigen::Vector3d> p;
    const Eigen::Vector3d low(-3, -3, -1.5);
    add_face(p, low, {14, 0, 0}, {0, 0, 3}, 0.1);
    add_face(p, low + Eigen::Vector3d(0, 10, 0), {14, 0, 0}, {0, 0, 3}, 0.1);
    add_face(p, low, {0, 10, 0}, {0, 0, 3}, 0.1);
    add_face(p, low + Eigen::Vector3d(14, 0, 0), {0, 10, 0}, {0, 0, 3}, 0.1);
    add_face(p, low, {14, 0, 0}, {0, 10, 0}, 0.2);
    add_face(p, low + Eigen::Vector3d(0, 0, 3), {14, 0, 0}, {0, 10, 0}, 0.2);
    add_box(p, {3.0, 1.5, -1.5}, {1.0, 1.5, 1.0}, 0.1);
    add_box(p, {5.5, -2.0, -1.5}, {0.8, 0.8, 2.0}, 0.1);
    add_box(p, {9.2, 5.0, -1.5}, {0.5, 0.5, 3.0}, 0.1);
    return p;
  }();
  return points;
}

// Truth pose of key frame k: 1 m steps along the rectangle (0,0) -> (8,0) ->
// (8,4) -> (0,4) -> (0,0), heading along the path (24 key frames a lap).
Eigen::Matrix4d truth_pose(int k) {
  const int s = k % 24;
  double x, y, yaw;
  if (s < 8) {
    x = s, y = 0, yaw = 0;
  } else if (s < 12) {
    x = 8, y = s - 8, yaw = M_PI / 2;
  } else if (s < 20) {
    x = 8 - (s - 12), y = 4, yaw = M_PI;
  } else {
    x = 0, y = 4 - (s - 20), yaw = -M_PI / 2;
  }
  return pose_at(x, y, 0.0, yaw);
}

// The odometry: the truth with a drift growing to 0.3 m, 0.1 m and 0.5 deg
// per lap or, as a jump, all of one lap's drift from key frame 12 on.
Eigen::Matrix4d odometry_pose(int k, bool jump = false) {
  const double lap = jump ? (k < 12 ? 0.0 : 1.0) : k / 24.0;
  return pose_at(0.3 * lap, 0.1 * lap, 0.0, 0.5 * M_PI / 180.0 * lap) * truth_pose(k);
}

// What the LiDAR at the truth pose sees within 10 m, in its own frame.
MapCloud::CloudType scan_at(int k) {
  const Eigen::Matrix4d inverse = truth_pose(k).inverse();
  const Eigen::Vector3d at = truth_pose(k).topRightCorner<3, 1>();
  MapCloud::CloudType scan;
  for (const auto& p : room()) {
    if ((p - at).norm() > 10.0) continue;
    const Eigen::Vector3d q = inverse.topLeftCorner<3, 3>() * p + inverse.topRightCorner<3, 1>();
    pcl::PointXYZINormal point;
    point.x = static_cast<float>(q.x());
    point.y = static_cast<float>(q.y());
    point.z = static_cast<float>(q.z());
    point.intensity = 10.0f;
    scan.push_back(point);
  }
  return scan;
}

Cloud::Ptr xyzi(const MapCloud::CloudType& scan) {
  Cloud::Ptr out(new Cloud);
  for (const auto& p : scan.points) {
    pcl::PointXYZI q;
    q.x = p.x, q.y = p.y, q.z = p.z, q.intensity = p.intensity;
    out->push_back(q);
  }
  return out;
}

// Translation (m) and rotation (deg) between two poses.
std::pair<double, double> pose_error(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
  const Eigen::Matrix4d d = a.inverse() * b;
  const double angle = Eigen::AngleAxisd(Eigen::Matrix3d(d.topLeftCorner<3, 3>())).angle() * 180.0 / M_PI;
  return {d.topRightCorner<3, 1>().norm(), angle};
}

// A run with one frame per key frame (pose id = key index, 1 s apart) whose
// map cells are the scans above; the mapping side is played by add_key_frame.
class LoopDetection : public ::testing::Test {
 protected:
  void SetUp() override {
    mapping_finished_flag = false;
    map_clouds.clear();
    map_clouds.set_root_path(scratch_.path().u8string() + "/");
    map_clouds.set_capacity(1000);
    auto& p = run_.params;
    p.loop_closure_enable_flag = true;
    p.loop_closure_by_descriptor = false;
    p.loop_closure_by_euclidean_distance = true;
    p.loop_closure_path_angle_check = true;
    p.loop_closure_duration = 10.0;
    p.near_key_frame_num = 3;
    p.loop_descriptor_config.skip_near_num = 10;
    p.loop_descriptor_config.ds_size = 0.2;
    p.euclidean_lc_search_range = 1.5;
    p.euclidean_lc_process_filter = 1;
    p.max_rot_diff_in_roll = p.max_rot_diff_in_pitch = p.max_rot_diff_in_yaw = 60.0;
    p.max_dist_diff_in_xy_axis = 6.0;
    p.max_dist_in_xy_axis = 1.5;
    p.max_dist_in_z_axis = 1.5;
    p.disable_z_axis_limit = true;
    p.loop_verification_distance_check = true;
    p.matched_points_ratio_threshold = 0.5;
    p.matched_points_ratio_threshold_in_gps = 0.3;
    run_.extrinsic_rot = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    run_.extrinsic_t = Eigen::Vector3d(0.05, 0.0, 0.1);
  }
  void TearDown() override {
    map_clouds.clear();
    mapping_finished_flag = false;
  }
  // Appends key frame k, taken at the place of key frame `at` (k by
  // default), to the lists and its map cell; queues it when asked. Each key
  // frame follows one ordinary frame at the same place half a second
  // earlier, so key frame k has pose id 2k + 1 and time k.
  void add_key_frame(int k, bool queue = true, int at = -1) {
    if (at < 0) at = k;
    const MapCloud::CloudType scan = scan_at(at);
    map_clouds.add(scan);
    map_clouds.add(scan);
    {
      std::lock_guard<std::mutex> lock(run_.pose_lists_mutex);
      for (const double t : {k - 0.5, static_cast<double>(k)}) {
        run_.lidar_poses.push_back(odometry_pose(at, drift_jump_));
        run_.key_pose_times.push_back(t);
      }
      run_.lidar_key_poses.push_back(odometry_pose(at, drift_jump_));
      run_.key_frame_indices.push_back(2 * k + 1);
    }
    if (!queue) return;
    std::lock_guard<std::mutex> lock(run_.loop_queue_mutex);
    run_.loop_frame_queue.push_back(k);
    run_.loop_submap_queue.push_back(xyzi(scan));
  }
  // The body-frame relative pose that a loop between key frames a and b should carry.
  Eigen::Matrix4d truth_loop(int a, int b) const {
    const Eigen::Matrix4d e_inv = run_.extrinsic_matrix().inverse();
    return (truth_pose(a) * e_inv).inverse() * truth_pose(b) * e_inv;
  }

  ScratchDir scratch_;
  MappingProcess run_;
  bool drift_jump_ = false;
};

TEST(LoopGeometry, PathAngleBoundsAndSubmapRanges) {
  // Candidate 10 walks +x; the current frame 30 walks in the direction given.
  const auto angle_for = [](double heading_deg) {
    PoseList poses;
    for (int k = 0; k < 20; ++k) poses.push_back(pose_at(k, 0));
    const double h = heading_deg * M_PI / 180.0;
    for (int k = 20; k <= 30; ++k) poses.push_back(pose_at(100 + k * std::cos(h), k * std::sin(h)));
    return loop_geometry::path_angle_degrees(poses, 30, 10, 3);
  };
  EXPECT_NEAR(angle_for(0), 0.0, 1e-6);
  EXPECT_NEAR(angle_for(90), 90.0, 1e-6);
  EXPECT_NEAR(angle_for(180), 180.0, 1e-6);
  EXPECT_NEAR(angle_for(-35), 35.0, 1e-6);
  const struct {
    double angle;
    bool oblique;
    bool vehicle;
    std::pair<int, int> range;  // candidate 10 of 40 key frames, near 3
  } cases[] = {
      {34.9, false, false, {4, 10}},
      {35.0, false, false, {7, 13}},
      {90.0, true, false, {7, 13}},
      {145.0, false, false, {7, 13}},
      {145.1, false, false, {10, 16}},
      {10.0, false, true, {0, 10}},
      {170.0, false, true, {10, 22}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    EXPECT_EQ(loop_geometry::is_oblique(c.angle), c.oblique);
    EXPECT_EQ(loop_geometry::submap_key_range(c.angle, 10, 40, 3, c.vehicle), c.range);
  }
  // Clamped to the key frames there are.
  EXPECT_EQ(loop_geometry::submap_key_range(170.0, 38, 40, 3, false), std::make_pair(38, 39));
  EXPECT_EQ(loop_geometry::submap_key_range(0.0, 2, 40, 3, false), std::make_pair(0, 2));
  // A direction of zero length has no angle (and is not oblique).
  const PoseList still(12, pose_at(1, 1));
  EXPECT_TRUE(std::isnan(loop_geometry::path_angle_degrees(still, 11, 2, 3)));
  EXPECT_FALSE(loop_geometry::is_oblique(std::nan("")));
}

TEST(LoopGeometry, CloseTargetPointsCountUpToTheBoundIncluded) {
  pcl::PointCloud<pcl::PointXYZINormal> target, source;
  pcl::PointXYZINormal p;
  p.x = p.y = p.z = 0.0f;
  target.push_back(p);
  for (float x : {0.0f, 0.0625f, 0.125f, 0.25f}) {  // squared distances 0, 1/256, 1/64, 1/16
    p.x = x;
    source.push_back(p);
  }
  EXPECT_EQ(count_close_points(source, target, 1.0 / 64.0), 3);
  EXPECT_EQ(count_close_points(source, target, 0.0), 1);
  EXPECT_EQ(count_close_points({}, target, 1.0), 0);
  EXPECT_EQ(count_close_points(source, {}, 1.0), 0);
}

TEST_F(LoopDetection, GnssAreaIsWithinSqrtFiveMetresOfAnAlignedFix) {
  run_.params.change_loop_thresholds_around_gps = true;
  run_.gnss_process.gps_initialization_flag = 2;
  // The aligner's transform turns the fixes a quarter turn and shifts them by (10, 0, 0).
  run_.gnss_process.enu_slam_trans = pose_at(10, 0, 0, M_PI / 2);
  GpsData fix;
  fix.x = 0.0f, fix.y = -2.0f, fix.z = 0.0f;  // in the map: (12, 0, 0)
  run_.gnss_queue.push_back(fix);
  EXPECT_TRUE(run_.near_gnss_fix({14.2, 0, 0}));   // 2.2 m: 4.84
  EXPECT_FALSE(run_.near_gnss_fix({14.3, 0, 0}));  // 2.3 m: 5.29
  run_.gnss_process.gps_initialization_flag = 1;   // alignment failed
  EXPECT_FALSE(run_.near_gnss_fix({12, 0, 0}));
  run_.gnss_process.gps_initialization_flag = 2;
  run_.params.change_loop_thresholds_around_gps = false;
  EXPECT_FALSE(run_.near_gnss_fix({12, 0, 0}));
  run_.params.change_loop_thresholds_around_gps = true;
  run_.gnss_queue.clear();
  EXPECT_FALSE(run_.near_gnss_fix({12, 0, 0}));
}

// Frames 0..25 arrive one by one. Then the walker stops at the place of
// frame 26, the first that walks the same way as an old key frame within
// 1.5 m: key frames 26..32, handed off in one batch (the search centres on
// the newest key frame, so they share one place). Frame 26 closes the loop
// onto key frame 2; the next five are only stored; frame 32 is searched but
// too soon after the loop.
TEST_F(LoopDetection, LoopingRouteYieldsTheTrueLoopAndSkipsTheNextKeyFrames) {
  LogCapture log;
  for (int k = 0; k <= 25; ++k) {
    add_key_frame(k);
    run_.detect_loops();
  }
  EXPECT_TRUE(run_.pending_loop_pairs.empty()) << "frames 23 to 25 meet the start at an oblique angle";
  const int passes_before = log.count("gps_area_flag = ");
  EXPECT_EQ(passes_before, 26);

  for (int k = 26; k <= 32; ++k) add_key_frame(k, true, 26);
  run_.detect_loops();
  EXPECT_TRUE(run_.loop_frame_queue.empty());
  ASSERT_EQ(run_.pending_loop_pairs.size(), 1u) << log.text();
  EXPECT_EQ(run_.pending_loop_pairs[0], std::make_pair(5, 53));  // pose ids of key frames 2 and 26
  EXPECT_EQ(run_.pending_loop_scores, std::vector<double>{0.0});
  EXPECT_EQ(run_.last_loop_time, 26.0);
  const auto [metres, degrees] = pose_error(run_.pending_loop_poses[0], truth_loop(2, 26));
  EXPECT_LT(metres, 0.05);
  EXPECT_LT(degrees, 0.5);
  // The odometry's own relative pose is off by more than that: the loop corrects it.
  const Eigen::Matrix4d e_inv = run_.extrinsic_matrix().inverse();
  const auto odometry_error =
      pose_error((odometry_pose(2) * e_inv).inverse() * odometry_pose(26) * e_inv, truth_loop(2, 26));
  EXPECT_GT(odometry_error.first, 0.2);
  // Frame 26 and, after the five stored ones, frame 32 reached the GNSS test.
  EXPECT_EQ(log.count("gps_area_flag = ") - passes_before, 2);
}

// Key frame 11 of a straight line is queued once per call; key frame 0 is the
// one candidate past skip_near_num. No map cells: the submap is empty, the
// registration never converges and every pass reaches the distance stage.
TEST_F(LoopDetection, ProcessFilterRunsTheDistanceSearchOnEveryNthPass) {
  run_.params.loop_closure_path_angle_check = false;
  run_.params.euclidean_lc_search_range = 100.0;
  run_.params.loop_closure_duration = -1.0;
  for (int k = 0; k < 12; ++k) {
    run_.lidar_poses.push_back(pose_at(k));
    run_.lidar_key_poses.push_back(pose_at(k));
    run_.key_frame_indices.push_back(k);
    run_.key_pose_times.push_back(k);
  }
  for (const auto& [filter, searched] : {std::make_pair(3, 3), std::make_pair(0, 9), std::make_pair(-2, 9)}) {
    SCOPED_TRACE(filter);
    run_.params.euclidean_lc_process_filter = filter;  // 0 or less is taken as 1
    LogCapture log;
    const std::int64_t before = euclidean_pass_counter.load();
    for (int pass = 0; pass < 9; ++pass) {
      {
        std::lock_guard<std::mutex> lock(run_.loop_queue_mutex);
        run_.loop_frame_queue.push_back(11);
        run_.loop_submap_queue.push_back(xyzi(scan_at(11)));
      }
      run_.detect_loops();
    }
    // The counter steps once per pass, across calls and runs.
    EXPECT_EQ(euclidean_pass_counter.load() - before, 9);
    EXPECT_EQ(log.count("path angle: "), searched);
    EXPECT_TRUE(run_.pending_loop_pairs.empty());
  }
}

TEST_F(LoopDetection, LoopThreadLogsOnceWhenDisabledAndSurvivesZeroSettings) {
  {
    LogCapture log;
    run_.params.loop_closure_enable_flag = false;
    MappingProcess::loop_thread(&run_);
    EXPECT_EQ(log.count("loop_closure_enable_flag is false"), 1);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(run_.loop_thread_done_flag.load());
  }
  // Frequency 0 (no sleep) and filter 0 (every pass): one detection call that
  // ends the mapping, then the thread returns.
  struct OneCall : MappingProcess {
    int calls = 0;
    void detect_loops() override {
      ++calls;
      MappingProcess::detect_loops();
      mapping_finished_flag = true;
    }
  } run;
  run.params = run_.params;
  run.params.loop_closure_enable_flag = true;
  run.params.loop_closure_frequency = 0.0;
  run.params.euclidean_lc_process_filter = 0;
  run.lidar_key_poses.push_back(pose_at(0));
  run.lidar_poses.push_back(pose_at(0));
  run.key_frame_indices.push_back(0);
  run.key_pose_times.push_back(100.0);
  run.loop_frame_queue.push_back(0);
  run.loop_submap_queue.push_back(Cloud::Ptr(new Cloud));
  MappingProcess::loop_thread(&run);
  EXPECT_EQ(run.calls, 1);
  EXPECT_TRUE(run.loop_frame_queue.empty());
  EXPECT_TRUE(run.loop_thread_done_flag.load());
}

TEST_F(LoopDetection, ExceptionInADetectionPassEndsTheThreadAsDone) {
  struct Throwing : MappingProcess {
    void detect_loops() override { throw std::runtime_error("injected"); }
  } run;
  run.params.loop_closure_enable_flag = true;
  run.params.loop_closure_frequency = 10.0;
  LogCapture log;
  EXPECT_NO_THROW(MappingProcess::loop_thread(&run));
  EXPECT_TRUE(run.loop_thread_done_flag.load());
  EXPECT_EQ(log.count("loop closure stopped: injected"), 1);
}

// The mapping side hands off key frames and aligns GNSS while the thread
// runs; then the end-of-run drain: wait for the queue, finish, wait for done.
TEST_F(LoopDetection, ThreadDrainsTheQueueBesideTheMappingThread) {
  run_.params.loop_closure_frequency = 1000.0;
  run_.params.change_loop_thresholds_around_gps = true;
  run_.params.euclidean_lc_search_range = 0.5;
  std::thread loop([this] { MappingProcess::loop_thread(&run_); });
  for (int k = 0; k < 14; ++k) {
    while (true) {
      std::lock_guard<std::mutex> lock(run_.loop_queue_mutex);
      if (run_.loop_frame_queue.size() < 2) break;
      std::this_thread::yield();
    }
    add_key_frame(k);
    std::lock_guard<std::mutex> lock(run_.buffer_mutex);
    GpsData fix;
    fix.x = static_cast<float>(k);
    run_.gnss_queue.push_back(fix);
    if (k == 5) {
      run_.gnss_process.gps_initialization_flag = 2;
      run_.gnss_process.enu_slam_trans = pose_at(0.5, 0, 0);
    }
  }
  while (true) {
    std::lock_guard<std::mutex> lock(run_.loop_queue_mutex);
    if (run_.loop_frame_queue.empty()) break;
    std::this_thread::yield();
  }
  mapping_finished_flag = true;
  loop.join();
  EXPECT_TRUE(run_.loop_thread_done_flag.load());
  EXPECT_TRUE(run_.loop_submap_queue.empty());
}

// ---- Head and tail -----------------------------------------------------------

TEST_F(LoopDetection, HeadAndTailNeedTwiceNearPlusOneKeyFrames) {
  LogCapture log;
  for (int k = 0; k < 6; ++k) add_key_frame(k, false);
  run_.detect_head_tail_loop();  // 2 * 3 > 5
  EXPECT_TRUE(run_.pending_loop_pairs.empty());
  EXPECT_EQ(log.count("search loop by Euclidean distance"), 0);
  EXPECT_EQ(log.count("Detect loop closure at head and tail..."), 1);
}

// A route that ends 2 m beside its start: key frames 0..22 (frame 22 at (0, 2)).
// The odometry jumps between head (key frames 0..6) and tail (16..22), so
// each submap is whole and the loop can restore the truth.
TEST_F(LoopDetection, RouteEndingBesideItsStartGetsTheHeadTailLoop) {
  drift_jump_ = true;
  for (int k = 0; k <= 22; ++k) add_key_frame(k, false);
  LogCapture log;
  run_.detect_head_tail_loop();
  ASSERT_EQ(run_.pending_loop_pairs.size(), 1u) << log.text();
  EXPECT_EQ(run_.pending_loop_pairs[0], std::make_pair(1, 45));  // pose ids of key frames 0 and 22
  EXPECT_EQ(log.count("search loop by Euclidean distance: 22-0"), 1);
  const auto [metres, degrees] = pose_error(run_.pending_loop_poses[0], truth_loop(0, 22));
  const Eigen::Matrix4d e_inv = run_.extrinsic_matrix().inverse();
  const auto odometry_error =
      pose_error((odometry_pose(0, true) * e_inv).inverse() * odometry_pose(22, true) * e_inv, truth_loop(0, 22));
  EXPECT_GT(odometry_error.first, 0.2);
  EXPECT_LT(metres, 0.05);
  EXPECT_LT(degrees, 0.5);
}

TEST_F(LoopDetection, ExistingHeadTailLoopSuppressesTheSearch) {
  for (int k = 0; k <= 22; ++k) add_key_frame(k, false);
  // The head ends at pose id 13 (key frame 6), the tail starts at 33 (key frame 16).
  for (const auto& [pair, searched] : {std::make_pair(std::make_pair(1, 40), false),
                                       std::make_pair(std::make_pair(13, 40), true),
                                       std::make_pair(std::make_pair(1, 33), true)}) {
    SCOPED_TRACE(::testing::Message() << pair.first << "-" << pair.second);
    run_.loop_pairs = {pair};
    run_.pending_loop_pairs.clear();
    run_.pending_loop_poses.clear();
    run_.pending_loop_scores.clear();
    run_.detect_head_tail_loop();
    EXPECT_EQ(run_.pending_loop_pairs.size(), searched ? 1u : 0u);
  }
}

}  // namespace
