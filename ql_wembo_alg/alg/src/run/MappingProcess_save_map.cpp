// Map saving: the output stage of a SLAM job. It corrects the frame poses
// (first-pose heading, break point, bundle adjustment), writes the trajectory,
// optionally exports the frames with their poses, builds the filtered and
// coloured map, writes the marks, the map LAS, the trajectory LAS and the
// loop pairs, and packs the result container.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <QString>
#include <spdlog/spdlog.h>

#include "backend/control_point_outputs.h"
#include "common/Utf8Path.h"
#include "hba/hba_layers.h"
#include "map/MapCloud.h"
#include "map/colorize_for_las.h"
#include "run/MappingProcess.h"
#include "run/qltransmissionmanager.h"
#include "util/file_utils.h"
#include "util/quat_to_euler_rpy.h"
#include "wembo_refine/Control_Point.h"
#include "wembo_refine/cloud_file.h"
#include "wembo_refine/las_file_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Rotation of a pose as a unit quaternion, from the orthonormal factor of its
// 3x3 block (Affine3d::rotation is that polar factor), so a pose that picked
// up a little shear still gives a unit quaternion.
Eigen::Quaterniond pose_rotation(const Eigen::Matrix4d& pose) {
  return Eigen::Quaterniond(Eigen::Affine3d(pose).rotation()).normalized();
}

// The heading correction of M2 and M4 runs: a turn about z by the first
// pose's yaw (in single precision, as the preview computes it).
Eigen::Matrix4d heading_transform(double yaw) {
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  const Eigen::Matrix3f rz = Eigen::AngleAxisf(static_cast<float>(yaw), Eigen::Vector3f::UnitZ()).toRotationMatrix();
  t.topLeftCorner<3, 3>() = rz.cast<double>();
  return t;
}

}  // namespace

void MappingProcess::note_write_failure(const std::string& what, const std::string& path) {
  const int error = errno;
  const std::string why = error != 0 ? std::strerror(error) : "the write failed";
  spdlog::error("{} {} could not be written: {}", what, path, why);
  if (output_write_error.empty()) output_write_error = path + ": " + why;
}

bool MappingProcess::save_cancelled() {
  if (cancel_flag.load()) return true;
  if (!QLTransmissionManager::instance()->getProcessState()) return false;
  cancel_flag = true;
  spdlog::info("map saving cancelled");
  return true;
}

void MappingProcess::save_map() {
  if (!cancel_flag.load()) emit QLTransmissionManager::instance()->sendLogData(QStringLiteral("Saving map"));
  spdlog::info("reconstruct ikdtree");
  spdlog::info("start save las!");
  std::size_t lidar_scans = 0;
  std::size_t imu_samples = 0;
  {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    lidar_scans = lidar_scan_queue.size();
    imu_samples = imu_queue.size();
  }
  spdlog::info("poses.size() = {}", poses.size());
  spdlog::info("map_clouds.size() = {}", map_clouds.size());
  spdlog::info("lidar_buffer.size() = {}", lidar_scans);
  spdlog::info("imu_buffer.size() = {}", imu_samples);

  if (lidar_poses.empty()) {
    init_run_objects();
    raise_stop();
    progress_percent = 100;
    return;
  }
  // The odometry's buffers are gone: their pages are not the map's.
  release_free_heap();

  // Heading and break point.
  progress_percent = 1;
  const Eigen::Matrix4d T_ext = extrinsic_matrix();
  Eigen::Matrix4d T_head = Eigen::Matrix4d::Identity();
  if (product_type == 1 || product_type == 3) {
    double roll = 0.0, pitch = 0.0, yaw = 0.0;
    quat_to_euler_rpy(pose_rotation(poses[0]), roll, pitch, yaw);
    spdlog::info("poses[0] = {0} {1} {2}", roll, pitch, yaw);
    T_head = heading_transform(yaw);
  }
  Eigen::Matrix4d T_break = Eigen::Matrix4d::Identity();
  const bool breakpoint_flag = read_breakpoint_matrix(project_temp_path + "slam_status_log.yaml", T_break);
  spdlog::info("breakpoint_flag = {0}", breakpoint_flag);

  // Pose update; the preview and loop threads read the lists under the lock.
  const std::size_t m = poses.size();
  const Eigen::Matrix4d head_inverse = T_head.inverse();
  {
    std::lock_guard<std::mutex> lock(pose_lists_mutex);
    if (lidar_poses.size() < m) lidar_poses.resize(m, Eigen::Matrix4d::Identity());
    for (std::size_t i = 0; i < m; ++i) {
      progress_percent = static_cast<std::int32_t>(4 * i / m + 1);
      poses[i] = head_inverse * poses[i];
      if (breakpoint_flag) poses[i] = T_break * poses[i];
      lidar_poses[i] = poses[i] * T_ext;
    }
  }
  if (control_point) control_point->computeMarksPose(copy_poses());
  progress_percent = 6;
  if (save_cancelled()) return;

  // Bundle adjustment of the LiDAR poses.
  const Clock::time_point ba_start = Clock::now();
  if (params.ba_enable_flag && params.ba_layer_num > 1) {
    spdlog::info("start ba--------");
    const std::size_t n = lidar_poses.size();
    if (n < 3000) params.ba_layer_num = 2;
    const std::string problem =
        hba_pose_count_problem(static_cast<int>(n), params.ba_layer_num, params.ba_thread_num);
    if (!problem.empty()) {
      spdlog::info("bundle adjustment skipped: {}", problem);
    } else {
      std::vector<LAYER_POSE> layer_poses(n);
      for (std::size_t j = 0; j < n; ++j) {
        layer_poses[j].rotation = pose_rotation(lidar_poses[j]);
        layer_poses[j].translation = lidar_poses[j].topRightCorner<3, 1>();
      }
      for (int t = 0; t < params.ba_times; ++t)
        run_hba(layer_poses, params.ba_layer_num, params.ba_thread_num, params.ba_downsample_size);
      std::lock_guard<std::mutex> lock(pose_lists_mutex);
      for (std::size_t j = 0; j < n && j < layer_poses.size(); ++j) {
        Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
        pose.topLeftCorner<3, 3>() = layer_poses[j].rotation.normalized().toRotationMatrix();
        pose.topRightCorner<3, 1>() = layer_poses[j].translation;
        lidar_poses[j] = pose;
      }
    }
    spdlog::info("finish ba--------");
  }
  const Clock::time_point ba_end = Clock::now();
  time_record_stream << "slam ba cost: " << seconds_between(ba_start, ba_end) << "s" << std::endl;
  progress_percent = 7;
  if (save_cancelled()) return;

  // Frame export: poses in the GNSS frame and the frames' scans.
  if (params.output_multimapba_pcd_pose) {
    std::ofstream pose_json(ql::common::pathFromUtf8(project_temp_path + "pose.json"),
                            std::ios::out | std::ios::trunc);
    // Exported positions carry the GNSS offset (projected coordinates in the
    // hundreds of thousands of metres), so six significant digits would
    // round them to metres.
    pose_json << std::setprecision(15);
    const std::string pcd_folder = project_temp_path + "pcd";
    const std::filesystem::path pcd_path = ql::common::pathFromUtf8(pcd_folder);
    if (!std::filesystem::exists(pcd_path)) std::filesystem::create_directory(pcd_path);
    const Eigen::Matrix4d gnss_inverse = gnss_process.enu_slam_trans.inverse();
    MapCloud::CloudType scan;
    for (std::size_t i = 0; i < lidar_poses.size(); ++i) {
      Eigen::Matrix4d t = gnss_inverse * lidar_poses[i];
      t.topRightCorner<3, 1>() += gnss_process.gps_origin;
      const Eigen::Quaterniond q = pose_rotation(t);
      if (i > 0) pose_json << "\n";
      pose_json << t(0, 3) << " " << t(1, 3) << " " << t(2, 3) << " " << q.w() << " " << q.x() << " " << q.y() << " "
                << q.z();
      map_clouds.get(i, scan);
      if (!write_cloud_file(pcd_folder + "/" + std::to_string(i) + ".pcd", scan, kCloudFileTag))
        spdlog::warn("frame {} of the export could not be written", i);
    }
  }

  // Trajectory text and clouds.
  progress_percent = 8;
  pcl::PointCloud<pcl::PointXYZI> trajectory;
  if (!trajectory_cloud) trajectory_cloud.reset(new pcl::PointCloud<PointXYZIK>);
  const std::size_t n = lidar_poses.size();
  for (std::size_t i = 0; i < n; ++i) {
    progress_percent = static_cast<std::int32_t>(4 * i / n + 8);
    const Eigen::Matrix4d& pose = lidar_poses[i];
    const Eigen::Quaterniond q = pose_rotation(pose);
    const double time = i < key_pose_times.size() ? key_pose_times[i] : 0.0;
    trajectory_txt_stream << time << " " << pose(0, 3) << " " << pose(1, 3) << " " << pose(2, 3) << " " << q.x() << " "
                          << q.y() << " " << q.z() << " " << q.w() << std::endl;
    pcl::PointXYZI tp;
    tp.x = static_cast<float>(pose(0, 3));
    tp.y = static_cast<float>(pose(1, 3));
    tp.z = static_cast<float>(pose(2, 3));
    tp.intensity = static_cast<float>(i);
    trajectory.push_back(tp);
    PointXYZIK kp;
    kp.x = tp.x;
    kp.y = tp.y;
    kp.z = tp.z;
    kp.intensity = tp.intensity;
    kp.time = static_cast<float>(time);
    kp.keyframe_index = static_cast<std::int32_t>(i);
    trajectory_cloud->push_back(kp);
  }
  progress_percent = 13;

  // Cells, filters and colouring.
  SavedMap saved;
  build_saved_map(trajectory, saved);
  if (save_cancelled()) return;
  time_record_stream << "slam filter cost: " << seconds_between(saved.filter_start, Clock::now()) << "s"
                     << std::endl;
  spdlog::info("finish filter");
  progress_percent = 96;
  spdlog::info("full_map.size = {}", saved.full_map ? saved.full_map->size() : 0);

  if (loop_count != 0) loop_usage_flag = true;
  gnss_usage_flag = gnss_process.gps_initialization_flag == 2;

  const std::filesystem::path save_folder = ql::common::pathFromUtf8(project_save_path);
  if (!project_save_path.empty() && !std::filesystem::exists(save_folder))
    std::filesystem::create_directories(save_folder);

  // Marks.
  std::vector<Eigen::Vector3f> mark_points;
  std::vector<std::string> mark_names;
  if (control_point && control_point->getMarksResult(mark_points, mark_names) && !mark_points.empty()) {
    const std::string path = mark_txt_path();
    mark_usage_flag = control_point->getCorrection(mark_transform, mark_indices);
    if (!mark_usage_flag) mark_transform.setIdentity();
    errno = 0;
    if (!write_mark_txt(path, mark_points, mark_names, mark_transform)) note_write_failure("the mark result", path);
  }

  // Map LAS and trajectory LAS.
  if (save_cancelled()) return;
  release_free_heap();
  errno = 0;
  if (!write_map_las_file(las_path, saved.full_map, saved.spill, mark_transform, saved.max_corner,
                          saved.min_corner))
    note_write_failure("the map LAS", las_path);
  progress_percent = 97;
  spdlog::info("{}", trajectory_cloud->size());
  if (!trajectory_cloud->empty()) {
    // The writer consumes its input; the run keeps its trajectory cloud.
    pcl::PointCloud<PointXYZIK>::Ptr copy(new pcl::PointCloud<PointXYZIK>(*trajectory_cloud));
    errno = 0;
    if (save_colored_las(trajectory_las_path, copy, excluded_time_tags, mark_transform))
      spdlog::info("Save success!");
    else
      note_write_failure("the trajectory LAS", trajectory_las_path);
  }
  time_record_stream << "global map filtering cost: " << seconds_between(ba_end, Clock::now()) << "s"
                     << "\n"
                     << std::endl;

  // Loop pairs.
  {
    std::ofstream pairs(ql::common::pathFromUtf8(project_temp_path + project_name + ".loop_closure_pair.txt"),
                        std::ios::out | std::ios::trunc);
    for (const auto& pair : loop_pairs) pairs << pair.first << " " << pair.second << "\n";
  }
  trajectory_txt_stream.close();
  basetime_stream.close();

  progress_percent = 98;
  if (save_cancelled()) return;
  // A container without the map it describes is no result: none is written.
  if (!output_write_error.empty()) {
    spdlog::error("no result container is written: {}", output_write_error);
    progress_percent = 99;
    return;
  }
  saveQldata();
  progress_percent = 99;
}
