// The filter pass of the mapping loop on a scripted filter: jump rejection
// with the restore of both filters, the map cell and dynamic-object hand-off
// of each scan, the input-filter pass, and which GNSS fixes are fused.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "BitEquality.h"

#include "InputTestSupport.h"
#include "frontend/Estimator.h"
#include "frontend/filter_process_models.h"
#include "map/MapCloud.h"
#include "run/MappingProcess.h"
#include "wembo_refine/mapping_run_state.h"

using input_test::ScratchDir;

namespace {

using bit_equality::same_bits;

// A scan of n points 4-6 m away, in groups of two points per millisecond.
void load_scan(MappingProcess& run, int n) {
  Estimator& est = estimator_instance();
  est.scan_body.reset(new ScanCloud);
  for (int i = 0; i < n; ++i) {
    ScanPoint p;
    p.x = 5.0f;
    p.y = 0.1f * static_cast<float>(i);
    p.z = 1.0f;
    p.intensity = 1.0f;
    p.normal_x = p.normal_y = p.normal_z = 0.0f;
    p.curvature = 50.0f + static_cast<float>(i / 2);
    est.scan_body->push_back(p);
  }
  est.time_groups.assign(static_cast<std::size_t>(n / 2), 2);
  *run.undistorted_scan = *est.scan_body;
  run.world_scan->resize(run.undistorted_scan->size());
  run.scan_point_count = n;
  run.synced_measurement.scan_begin_time = 0.0;
}

// A run whose back-end steps are left out; the filter's LiDAR update either
// succeeds without moving the state or finds no usable point.
struct FilterRun : MappingProcess {
  explicit FilterRun(bool lidar_ok, int type = 1) {
    product_type = type;
    imu_en = false;
    first_scan_flag = false;
    Estimator& est = estimator_instance();
    est.use_imu_as_input = false;
    for (auto* f : {&est.kf_output, &est.kf_output_backup}) {
      f->process_model = output_process_model;
      f->process_jacobian = output_process_jacobian;
      f->max_iterations = 1;
      f->set_state(OutputState());
      f->set_covariance(0.01 * OutputMatrix::Identity());
    }
    for (auto* f : {&est.kf_input, &est.kf_input_backup}) {
      f->process_model = input_process_model;
      f->process_jacobian = input_process_jacobian;
      f->max_iterations = 1;
      f->set_state(InputState());
    }
    const auto lidar = [lidar_ok](auto&, FilterMeasurement& m) {
      m.valid = lidar_ok;
      m.residual = Eigen::VectorXd::Zero(1);
      m.jacobian = Eigen::Matrix<double, Eigen::Dynamic, 12>::Zero(1, 12);
      m.noise = 0.001;
    };
    est.kf_output.lidar_model = lidar;
    est.kf_input.lidar_model = lidar;
    est.Q_output.setZero();
    est.Q_input.setZero();
    map_clouds.clear();
  }
  void add_constraint_factors(const Eigen::Matrix4d&, ScanCloudPtr, int) override { ++factor_calls; }
  void reconstruct_map() override {}
  int factor_calls = 0;
};

TEST(FilterPass, JumpRejectionRestoresBothFilters) {
  for (std::size_t pose_count : {3u, 4u}) {
    FilterRun run(true);
    Estimator& est = estimator_instance();
    run.params.v_frame_thr = 20.0;
    run.params.dis_frame_thr = 1.0;
    run.poses.assign(pose_count, Eigen::Matrix4d::Identity());
    run.key_pose_times.assign(pose_count, 0.0);
    // The filter says 3 m from the last pose, 0.1 s later (the scan ends at 0.1 s).
    OutputState moved;
    moved.pos = Eigen::Vector3d(3.0, 0.0, 0.0);
    est.kf_output.set_state(moved);
    est.kf_output_backup.P_ = 0.02 * OutputMatrix::Identity();
    est.kf_input_backup.x_.pos = Eigen::Vector3d(0.5, 0.25, 0.125);
    load_scan(run, 100);  // last group at 50 + 49 ms ...
    est.scan_body->points.back().curvature = est.scan_body->points[98].curvature = 100.0f;
    const bool kept = run.run_filter_pass();
    EXPECT_EQ(kept, pose_count < 4) << pose_count;
    if (!kept) {
      EXPECT_TRUE(same_bits(est.kf_output.P_, est.kf_output_backup.P_));
      EXPECT_TRUE(same_bits(est.kf_output.x_.pos, est.kf_output_backup.x_.pos));
      EXPECT_TRUE(same_bits(est.kf_input.x_.pos, est.kf_input_backup.x_.pos));
      EXPECT_EQ(map_clouds.size(), 0u);
      EXPECT_EQ(run.factor_calls, 0);
    } else {
      EXPECT_EQ(map_clouds.size(), 1u);
      EXPECT_EQ(run.factor_calls, 1);
    }
  }
}

TEST(FilterPass, MapCellAndDynamicHandOff) {
  for (bool lidar_ok : {true, false}) {
    ScratchDir dir;
    FilterRun run(lidar_ok);
    run.params.dyn_enble = true;
    run.lidar_frame_info_stream.open(dir.file("info.txt"));
    load_scan(run, 10);
    ASSERT_TRUE(run.run_filter_pass());
    ASSERT_EQ(map_clouds.size(), 1u);
    const auto cell = map_clouds.at(0);
    const std::size_t queued = lidar_ok ? 1u : 0u;
    EXPECT_EQ(cell.size(), lidar_ok ? 10u : 0u);
    // A scan whose every group failed leaves nothing to move.
    EXPECT_EQ(run.undistorted_scan->size(), cell.size());
    EXPECT_EQ(run.dyn_cloud_queue.size(), queued);
    EXPECT_EQ(run.dyn_pose_queue.size(), queued);
    EXPECT_EQ(run.dyn_position_queue.size(), queued);
    EXPECT_EQ(run.dyn_time_queue.size(), queued);
    ASSERT_EQ(run.dyn_cell_queue.size(), queued);
    if (lidar_ok) {
      EXPECT_EQ(run.dyn_cell_queue.front(), 0);
      // Back in the LiDAR frame (identity pose here), time = scan end.
      EXPECT_FLOAT_EQ(cell.points[3].y, 0.3f);
      EXPECT_FLOAT_EQ(cell.points[3].curvature, 0.054f);
    }
    run.lidar_frame_info_stream.close();
    std::ifstream in(dir.file("info.txt"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "0 5 0 0 0 0");
  }
}

TEST(FilterPass, InputFilterPassWritesNoCounterLineAndFusesNoFix) {
  ScratchDir dir;
  FilterRun run(true);
  estimator_instance().use_imu_as_input = true;
  run.use_imu_as_input = true;
  run.params.gpsEnableFlag = run.params.use_gps_in_kf = true;
  run.gnss_process.gps_initialization_flag = 2;
  GpsData fix;
  fix.time = 0.01;
  run.gnss_queue.push_back(fix);
  run.lidar_frame_info_stream.open(dir.file("info.txt"));
  load_scan(run, 10);
  ASSERT_TRUE(run.run_filter_pass());
  EXPECT_EQ(run.world_scan->size(), 10u);
  EXPECT_FLOAT_EQ(run.world_scan->points[4].y, 0.4f);
  EXPECT_EQ(run.gnss_queue.size(), 1u);
  run.lidar_frame_info_stream.close();
  EXPECT_EQ(std::filesystem::file_size(dir.file("info.txt")), 0u);
  estimator_instance().use_imu_as_input = false;
}

TEST(FilterPass, GnssFixesByTime) {
  struct Case {
    double fix_time;
    int fused;
    std::size_t left;
  };
  // Next IMU sample at 10.0, filter state at 9.9.
  const Case cases[] = {{9.995, 1, 0}, {9.994, 0, 0}, {9.85, 0, 0}, {10.0, 0, 1}};
  for (const Case& c : cases) {
    FilterRun run(true);
    Estimator& est = estimator_instance();
    int fused = 0;
    est.kf_output.gnss_model = [&fused](const OutputState&, FilterMeasurement& m) {
      ++fused;
      m.gnss_noise.setConstant(1.0);
    };
    run.imu_next = std::make_shared<ImuSample>();
    run.imu_next->time = 10.0;
    run.state_predict_time = run.cov_predict_time = 9.9;
    GpsData fix;
    fix.time = c.fix_time;
    run.gnss_queue.push_back(fix);
    run.run_gnss_step_locked();
    EXPECT_EQ(fused, c.fused) << c.fix_time;
    EXPECT_EQ(run.gnss_queue.size(), c.left) << c.fix_time;
    est.kf_output.gnss_model = nullptr;
  }
}

TEST(FilterPass, FailedGnssAlignmentIsNotTriedAgain) {
  for (int state : {0, -1}) {
    FilterRun run(true);
    run.params.gpsEnableFlag = true;
    run.gnss_process.gps_initialization_flag = state;
    // A trajectory long enough for an attempt, without any fix to align with.
    Eigen::Matrix4d far = Eigen::Matrix4d::Identity();
    far(0, 3) = 20.0;
    run.lidar_poses = {Eigen::Matrix4d::Identity(), far};
    run.key_pose_times = {0.0, 1.0};
    load_scan(run, 10);
    ASSERT_TRUE(run.run_filter_pass());
    // Tried without fixes: the aligner reports failure (1).
    EXPECT_EQ(run.gnss_process.gps_initialization_flag, state == 0 ? 1 : -1);
  }
}

}  // namespace
