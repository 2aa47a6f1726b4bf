// The filter pass of the mapping loop: the down-sampled scan is fed to the
// odometry filter one time group at a time, each group preceded by the IMU
// samples and GNSS fixes before it; the full-resolution scan follows group by
// group into the world frame. Then the scan is checked for an implausible
// jump and handed on (result line, map cell, dynamic objects, back end, GNSS
// alignment, control points, voxel map).
#include <cmath>
#include <cstdio>
#include <mutex>

#include <pcl/common/transforms.h>
#include <spdlog/spdlog.h>

#include "backend/PoseGraph.h"
#include "frontend/Estimator.h"
#include "map/MapCloud.h"
#include "run/MappingProcess.h"
#include "wembo_refine/Control_Point.h"
#include "wembo_refine/mapping_run_state.h"

namespace {

// A fix this close to the next IMU sample is fused; the slack absorbs the
// rounding of the two times so that the limit itself is included.
constexpr double kGnssImuGap = 0.005;
// A gap of exactly 5 ms may come out of the subtraction as slightly more; the slack still lets it
// pass.
constexpr double kTimeSlack = 1e-9;

// Device attitude of a sample; a sample without one (all zero) gives the identity.
Eigen::Quaterniond sample_attitude(const ImuSample& s) {
  // Eigen's constructor takes w first, while the sample keeps it last, at index 3.
  Eigen::Quaterniond q(s.orientation[3], s.orientation[0], s.orientation[1], s.orientation[2]);
  if (q.norm() == 0.0 || !std::isfinite(q.norm())) return Eigen::Quaterniond::Identity();
  return q.normalized();
}

Eigen::Quaterniond active_attitude(const Estimator& est) {
  // Each input mode has its own filter, and only the one in use carries the current attitude.
  return (est.use_imu_as_input ? est.kf_input.x_.rot : est.kf_output.x_.rot).normalized();
}

}  // namespace

// Works through the scan in time groups. For each group the IMU samples before its time are
// applied first, then the filter is predicted to that time and updated with the group's points,
// and a successful update moves the points into the world frame. The result is false when
// finish_filtered_scan finds an implausible jump.
bool MappingProcess::run_filter_pass() {
  Estimator& est = estimator_instance();
  const ScanCloudPtr body = est.scan_body;
  est.transform_scan_to_world();
  est.effect_count = 0;
  est.rejection_counts.fill(0);
  // Holds the index of the last point already handled, so -1 makes the first group start at point
  // 0.
  est.point_index = -1;
  const int groups = static_cast<int>(est.time_groups.size());
  const double begin = synced_measurement.scan_begin_time;
  std::size_t moved = 0;  // points of undistorted_scan already in world_scan
  bool covariance_pending = false;

  // A group's time is that of its last point, whose curvature is an offset in milliseconds from
  // the scan start. With point_index = -1 and a group of 4, point 3 is read; a curvature of 25
  // gives begin + 0.025 s.
  const auto time_of_group = [&](int k) {
    const int last = est.point_index + est.time_groups[static_cast<std::size_t>(k)];
    return static_cast<double>(body->points[static_cast<std::size_t>(last)].curvature) / 1000.0 + begin;
  };
  // Uses the filter state as it is right after the group's update, so it has to run before the
  // next prediction.
  const auto move_group = [&](int length) {
    for (int p = est.point_index + 1; p <= est.point_index + length; ++p) {
      const ScanPoint& bp = body->points[static_cast<std::size_t>(p)];
      est.body_point_to_world(bp, est.scan_world->points[static_cast<std::size_t>(p)]);
      // Takes the full-resolution points up to the time of this down-sampled point, which relies
      // on both clouds being sorted by curvature. With bp at 10 ms and full points at 8, 9, 10 and
      // 12 ms, the first three are moved and the last waits.
      while (moved < undistorted_scan->size() && undistorted_scan->points[moved].curvature <= bp.curvature) {
        world_scan->points[moved] = undistorted_scan->points[moved];
        est.body_point_to_world(undistorted_scan->points[moved], world_scan->points[moved]);
        ++moved;
      }
    }
    est.point_index += length;
  };

  if (!use_imu_as_input) {
    for (int k = 0; k < groups; ++k) {
      est.group_index = k;
      const int length = est.time_groups[static_cast<std::size_t>(k)];
      group_time = time_of_group(k);
      // The first group of the run only starts the clocks. Setting both to the group time keeps
      // the first prediction from spanning the time before the scan.
      if (first_scan_flag) {
        if (imu_en) {
          advance_imu_cursor(group_time);
          if (imu_last) est.set_output_imu_measurement(*imu_last, false);
        }
        first_scan_flag = false;
        covariance_pending = true;
        cov_predict_time = state_predict_time = group_time;
      }
      // Interleaves GNSS fixes and IMU samples in time order until neither is left before the
      // group time.
      while (imu_en) {
        const bool imu_comes = imu_next && group_time > imu_next->time;
        bool gnss_pending = false;
        {
          std::lock_guard<std::mutex> lock(buffer_mutex);
          gnss_pending = params.gpsEnableFlag && params.use_gps_in_kf && gnss_process.gps_initialization_flag == 2 &&
                         !gnss_queue.empty() && group_time > gnss_queue.front().time;
          // The queue is shared, so the check of its front and the step that pops from it happen
          // under one lock.
          if (gnss_pending) run_gnss_step_locked();
        }
        if (!imu_comes) {
          // Without a next sample the GNSS step cannot move on either.
          if (!gnss_pending || !imu_next) break;
          // This cannot spin: the pending fix is earlier than group_time and so earlier than
          // imu_next, which means the step above has taken at least one fix off the queue.
          continue;
        }
        est.set_output_imu_measurement(*imu_next, true);
        {
          std::lock_guard<std::mutex> lock(buffer_mutex);
          // No queued sample: the IMU steps of this group end here rather than repeat.
          if (!step_imu_cursor_locked()) break;
        }
        // Keeps the newest samples for still events, whose gravity factors average them.
        imu_window.push_back(*imu_next);
        if (imu_window.size() > kImuWindowSize) imu_window.pop_front();
        est.output_imu_update(imu_last->time, state_predict_time, cov_predict_time);
        covariance_pending = true;
      }
      est.output_predict_to(group_time, state_predict_time, cov_predict_time);
      if (est.update_output_filter(scan_point_count, group_time, cov_predict_time, covariance_pending))
        move_group(length);
    }
    // Cuts both clouds to the points that were moved; later full-resolution points have no world
    // position.
    undistorted_scan->points.resize(moved);
    undistorted_scan->width = static_cast<std::uint32_t>(moved);
    undistorted_scan->height = 1;
    world_scan->points.resize(moved);
    world_scan->width = static_cast<std::uint32_t>(moved);
    world_scan->height = 1;
    // From here on the scan ends at the time of its last group, which the jump check and the
    // stored pose times rely on. Without groups the earlier value stays.
    if (groups > 0) synced_measurement.scan_end_time = group_time;
    frame_stats = {est.effect_count, groups};
    lidar_frame_info_stream << est.effect_count << ' ' << groups << ' ' << est.rejection_counts[0] << ' '
                            << est.rejection_counts[1] << ' ' << est.rejection_counts[2] << ' '
                            << est.rejection_counts[3] << '\n';
  } else {
    for (int k = 0; k < groups; ++k) {
      est.group_index = k;
      const int length = est.time_groups[static_cast<std::size_t>(k)];
      group_time = time_of_group(k);
      if (first_scan_flag) {
        advance_imu_cursor(group_time);
        first_scan_flag = false;
        cov_predict_time = input_predict_time = group_time;
        if (imu_last) est.set_input_imu(*imu_last);
      }
      while (imu_next && group_time > imu_next->time) {
        {
          std::lock_guard<std::mutex> lock(buffer_mutex);
          if (!step_imu_cursor_locked()) break;
        }
        est.set_input_imu(*imu_last);
        const double t = imu_last->time;
        // Covariance and state have separate clocks, hence the two calls with opposite flags. The
        // guard keeps the covariance from being stepped by zero or a negative time.
        if (t > cov_predict_time) {
          esekf_predict(est.kf_input, t - cov_predict_time, est.Q_input, est.imu_input, false, true);
          cov_predict_time = t;
        }
        esekf_predict(est.kf_input, t - input_predict_time, est.Q_input, est.imu_input, true, false);
        input_predict_time = t;
      }
      if (est.update_input_filter(scan_point_count, group_time, cov_predict_time, input_predict_time))
        move_group(length);
    }
  }
  return finish_filtered_scan();
}

// The caller must hold buffer_mutex. Fixes not later than the filter state are dropped, and one
// that is not before the next IMU sample stays queued for a later call.
void MappingProcess::run_gnss_step_locked() {
  Estimator& est = estimator_instance();
  while (!gnss_queue.empty()) {
    const GpsData g = gnss_queue.front();
    if (g.time <= state_predict_time) {
      gnss_queue.pop_front();
      continue;
    }
    if (!imu_next || !(g.time < imu_next->time)) return;
    gnss_queue.pop_front();
    // The fix is already off the queue here, so one that is too early is discarded. With the next
    // sample at 10.010 s, a fix at 10.004 s is dropped and one at 10.006 s is fused.
    if (std::fabs(g.time - imu_next->time) > kGnssImuGap + kTimeSlack) return;
    // Type 0 takes the attitude from the filter. Other types take the device attitude of the next
    // sample, turned into the filter's frame by the correction computed after the last scan.
    const Eigen::Quaterniond attitude =
        product_type.load() == 0
            ? active_attitude(est)
            : Eigen::Quaterniond(imu_attitude_correction * sample_attitude(*imu_next).toRotationMatrix());
    GpsData converted;
    if (!gnss_process.transform_gps_to_slam(attitude, g, converted)) return;
    est.fuse_gnss_fix(g, converted, state_predict_time, cov_predict_time);
  }
}

// Order matters here: the jump check comes before any output, the back end stores the pose before
// GNSS alignment and control points read the pose lists, and the voxel map is extended last.
bool MappingProcess::finish_filtered_scan() {
  Estimator& est = estimator_instance();
  const double base = lidar_base_time.load();
  filter_attitude = active_attitude(est).toRotationMatrix();
  // Correction = filter attitude times inverse device attitude. With a filter yaw of 30° and a
  // device yaw of 50° it is -20°, so a later device yaw of 52° is read as 32°.
  if (imu_next) imu_attitude_correction = filter_attitude * sample_attitude(*imu_next).toRotationMatrix().inverse();
  const Eigen::Matrix4d pose = est.current_pose();

  const std::int32_t type = product_type.load();
  if ((type == 1 || type == 3) && !params.vehicleMode && poses.size() >= 4 && !key_pose_times.empty()) {
    const double d = (pose.block<3, 1>(0, 3) - poses.back().block<3, 1>(0, 3)).norm();
    // key_pose_times gets an entry for every stored pose, key frame or not, so its last entry
    // belongs to poses.back().
    const double t = synced_measurement.scan_end_time - base - key_pose_times.back();
    // Speed and distance must both be exceeded. With limits of 5 m/s and 1 m, a move of 0.6 m in
    // 0.1 s is 6 m/s but still passes because it is short.
    if (d / t > params.v_frame_thr && d > params.dis_frame_thr) {
      input_filter_copy(est.kf_input_backup, est.kf_input);
      output_filter_copy(est.kf_output_backup, est.kf_output);
      // Leaving here means the scan gets no result line, map cloud or graph vertex.
      return false;
    }
  }

  {
    const OutputState s = est.kf_output.x_;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%f ", last_scan_start - base);
    match_result_stream << stamp;
    // The line holds the time and then 18 numbers, with the rotation as x, y, z of its quaternion
    // and no w.
    const Eigen::Vector3d vectors[] = {s.pos, Eigen::Vector3d(s.rot.x(), s.rot.y(), s.rot.z()), s.vel, s.ang_vel,
                                       s.lin_acc, s.grav};
    for (const Eigen::Vector3d& v : vectors) match_result_stream << v.x() << ' ' << v.y() << ' ' << v.z() << ' ';
    match_result_stream << std::endl;
  }

  Eigen::Matrix4d extrinsic = Eigen::Matrix4d::Identity();
  extrinsic.block<3, 3>(0, 0) = extrinsic_rot;
  extrinsic.block<3, 1>(0, 3) = extrinsic_t;
  const Eigen::Matrix4d lidar_pose = pose * extrinsic;
  ScanCloudPtr scan(new pcl::PointCloud<pcl::PointXYZINormal>);
  // Brings the points back from the world into the LiDAR frame at the scan end, so that the map
  // cell can follow its pose when that is corrected.
  if (!world_scan->empty()) pcl::transformPointCloud(*world_scan, *scan, Eigen::Matrix4d(lidar_pose.inverse()));
  const float scan_time = static_cast<float>(synced_measurement.scan_end_time - base);
  // Replaces the per-point millisecond offset by one time for the whole scan, in seconds since the
  // LiDAR base time.
  for (auto& p : scan->points) p.curvature = scan_time;

  frame_stats_list.push_back(frame_stats);
  map_clouds.push_back(*scan);

  if (params.dyn_enble && !scan->empty()) {
    // The five queues are filled under one lock so that equal positions describe the same scan.
    // The last one holds the index of the cell just added to map_clouds.
    std::lock_guard<std::mutex> lock(dyn_queue_mutex);
    dyn_scan_pose.rotation = lidar_pose.block<3, 3>(0, 0);
    dyn_scan_pose.position = lidar_pose.block<3, 1>(0, 3);
    dyn_cloud_queue.push_back(ScanCloudPtr(new pcl::PointCloud<pcl::PointXYZINormal>(*scan)));
    dyn_pose_queue.push_back(dyn_scan_pose.rotation);
    dyn_position_queue.push_back(dyn_scan_pose.position);
    dyn_time_queue.push_back(scan->points.front().curvature);
    dyn_cell_queue.push_back(static_cast<std::int64_t>(map_clouds.size()) - 1);
  }
  if (params.dyn_enble && !scan->empty()) run_signal.notify();

  add_constraint_factors(pose, ScanCloudPtr(new pcl::PointCloud<pcl::PointXYZINormal>(*est.scan_world)), 1);

  // Tried after each scan while the flag is 0. Once it turns 2, the graph receives the alignment
  // and a zero time offset as starting values for the GNSS factors.
  if (params.gpsEnableFlag && gnss_process.gps_initialization_flag == 0) {
    gnss_process.init_rtk_alignment(lidar_poses, key_pose_times);
    if (gnss_process.gps_initialization_flag == 2 && pose_graph) {
      pose_graph->addGpsTrans(Eigen::Affine3d(gnss_process.enu_slam_trans));
      if (const double* t = pose_graph->getGpsTrans())
        spdlog::info("first enu_slam_trans_cur. p: {}, {}, {}, q: {}, {}, {}, {}", t[0], t[1], t[2], t[3], t[4], t[5],
                     t[6]);
      const double offset = 0.0;
      pose_graph->addGpsOffset(&offset);
      spdlog::info("first gps_lidar_time_offset_cur: {}", pose_graph->getGpsOffset());
      // Clears the reference of the spacing gates in add_gps_factor, so that fixes are measured
      // anew after the alignment.
      last_gnss_record = GpsData{};
      last_gnss_frame_count = -1;
      pcl::PointCloud<pcl::PointXYZ>::Ptr positions(new pcl::PointCloud<pcl::PointXYZ>);
      for (const auto& p : poses)
        positions->push_back(pcl::PointXYZ(static_cast<float>(p(0, 3)), static_cast<float>(p(1, 3)),
                                           static_cast<float>(p(2, 3))));
      if (!positions->empty()) kdtree.setInputCloud(positions);
    }
  }

  reconstruct_map();
  if (poses.size() >= 2 && control_point && !key_pose_times.empty())
    control_point->attachMarksToScan(poses.back(), poses[poses.size() - 2], key_pose_times.back(),
                                     static_cast<int>(poses.size()) - 1);
  if (scan_point_count > 4) add_scan_to_map();
  return true;
}
