/*
 * Feeds the live preview while a mapping run is still adding poses and clouds. A polling loop
 * makes one pass after another; a pass picks the newest complete block of frames, filters the
 * block's last cloud by range, places it in the preview frame and hands it to the sender, which
 * pushes the track, the coloured cloud and at most one set of pose corrections to the host.
 * Progress and the heading and breakpoint transforms live in a state object owned by the loop. The
 * run's pose lists are shared with other threads, so they are read and changed under
 * pose_lists_mutex.
 */
#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <thread>

#include <pcl/common/transforms.h>
#include <pcl/filters/voxel_grid.h>
#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>

#include "common/Utf8Path.h"
#include "map/MapCloud.h"
#include "map/height_band_palette.h"
#include "run/MappingProcess.h"
#include "run/qltransmissionmanager.h"
#include "util/file_utils.h"
#include "util/quat_to_euler_rpy.h"
#include "wembo_refine/mapping_run_state.h"

namespace {

constexpr int kFramesPerBlock = 6;
// Edge of the thinning cube in metres: 5 cubes fit along a metre, so a cubic metre keeps at most
// about 125 points.
constexpr float kPreviewLeaf_m = 0.2f;

// Inverse of a rigid transform: transposed rotation, negated rotated-back translation.
Eigen::Matrix4d rigid_inverse(const Eigen::Matrix4d& t) {
  Eigen::Matrix4d inv = Eigen::Matrix4d::Identity();
  // The transpose equals the inverse only while the 3x3 block is orthonormal; a pose with scale or
  // shear would give a wrong result here.
  const Eigen::Matrix3d rt = t.block<3, 3>(0, 0).transpose();
  inv.block<3, 3>(0, 0) = rt;
  inv.block<3, 1>(0, 3) = -rt * t.block<3, 1>(0, 3);
  return inv;
}

}  // namespace

bool MappingProcess::read_breakpoint_matrix(const std::string& status_path, Eigen::Matrix4d& matrix) {
  try {
    if (!utf8_file_readable(status_path)) return false;
    const std::wstring wide = utf8_to_wstring(status_path);
    if (!yaml_file_parses(wide)) return false;
    std::ifstream file(ql::common::pathFromWide(wide), std::ios::in | std::ios::binary);
    if (!file) return false;
    const YAML::Node doc = YAML::Load(file);
    if (!doc.IsMap()) return false;
    const YAML::Node breakpoint = doc["breakpoint"];
    if (!breakpoint.IsDefined() || !breakpoint.IsMap()) return false;
    const YAML::Node values = breakpoint["realtime_matrix"];
    if (!values.IsDefined()) return false;
    // A matrix needs all 16 numbers; anything else would leave part of it
    // made up, so the list is ignored as a whole.
    if (!values.IsSequence() || values.size() != 16) {
      spdlog::info("breakpoint realtime_matrix in {} does not hold 16 numbers, ignored", status_path);
      return false;
    }
    // Filled aside and copied at the end, because as<double>() throws on a non-number and the
    // caller's matrix must then stay untouched. The list is row by row: entry 7 lands in row 1,
    // column 3, the y translation.
    Eigen::Matrix4d read;
    for (std::size_t i = 0; i < 16; ++i) read(i / 4, i % 4) = values[i].as<double>();
    matrix = read;
    return true;
  } catch (const std::exception& e) {
    spdlog::info("breakpoint realtime_matrix in {} not read: {}", status_path, e.what());
    return false;
  }
}

MappingProcess::LiveViewPass MappingProcess::live_view_pass(MappingProcess* run, LiveViewState& state) {
  // Tested only at the start of a pass, so a pass already under way still sends its cloud after a
  // stop.
  if (QLTransmissionManager::instance()->getIsQueueMode() || mapping_finished_flag.load() ||
      run->stop_flag.load())
    return LiveViewPass::ended;

  std::size_t pose_count = 0;
  {
    std::lock_guard<std::mutex> lock(run->pose_lists_mutex);
    pose_count = run->lidar_poses.size();
  }
  const int k = static_cast<int>(pose_count / kFramesPerBlock);
  const int m = static_cast<int>(map_clouds.size() / kFramesPerBlock);
  if (!(k > state.blocks_sent && state.blocks_sent < m)) return LiveViewPass::idle;
  // The newest block that has both its poses and its cells: a cell without
  // its pose cannot be placed.
  const int blocks = std::min(k, m);
  // Last frame of the chosen block. With 20 poses and 14 clouds, k is 3 and m is 2, so blocks is 2
  // and h is 11. If the loop falls behind, the blocks in between are passed over, not caught up.
  const int h = kFramesPerBlock * blocks - 1;

  Eigen::Matrix4d first_pose = Eigen::Matrix4d::Identity();
  Eigen::Matrix4d key_pose = Eigen::Matrix4d::Identity();
  {
    std::lock_guard<std::mutex> lock(run->pose_lists_mutex);
    // The lists may have been emptied meanwhile (cancel, reset).
    if (static_cast<std::size_t>(h) >= run->lidar_poses.size()) return LiveViewPass::idle;
    key_pose = run->lidar_poses[h];
    // The heading comes from the first raw pose; a run that keeps no raw
    // list has the same first pose in lidar_poses.
    first_pose = run->lidar_poses_raw.empty() ? run->lidar_poses.front() : run->lidar_poses_raw.front();
  }

  // Runs for the first block only: both the skipped and the shown exit raise blocks_sent above 0,
  // so the transforms stay fixed for the rest of the preview.
  if (state.blocks_sent == 0) {
    const int product = run->product_type.load();
    if (product == 1 || product == 3) {
      const Eigen::Quaterniond q(Eigen::Matrix3d(first_pose.block<3, 3>(0, 0)));
      double roll = 0.0, pitch = 0.0, yaw = 0.0;
      quat_to_euler_rpy(q, roll, pitch, yaw);
      spdlog::info("poses[0] = {0} {1} {2}", roll, pitch, yaw);
      state.yaw_correction.setIdentity();
      // Only the turn about z is stored, leaving roll and pitch in the poses. Its inverse is what
      // gets applied: a yaw of 90 degrees turns the preview by -90.
      state.yaw_correction.block<3, 3>(0, 0) = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    }
    Eigen::Matrix4d breakpoint = Eigen::Matrix4d::Identity();
    if (read_breakpoint_matrix(run->project_temp_path + "slam_status_log.yaml", breakpoint)) {
      state.breakpoint_matrix = breakpoint;
      state.breakpoint_flag = true;
    }
  }

  ScanCloudPtr cell(new pcl::PointCloud<pcl::PointXYZINormal>);
  map_clouds.get(static_cast<std::uint64_t>(h), *cell);

  // The limits are distances from the cell's own origin, so this has to come before the cell is
  // placed. Squares are compared to spare the root: with limits 1 and 50, the point (3, 4, 0)
  // gives 25 and is kept. A NaN coordinate fails both tests and drops the point.
  const double min_d = run->params.m2_map_save_min_dis;
  const double max_d = run->params.m2_map_save_max_dis;
  ScanCloudPtr kept(new pcl::PointCloud<pcl::PointXYZINormal>);
  kept->header = cell->header;
  kept->sensor_origin_ = cell->sensor_origin_;
  kept->sensor_orientation_ = cell->sensor_orientation_;
  for (const auto& p : cell->points) {
    const double d2 = static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y +
                      static_cast<double>(p.z) * p.z;
    if (d2 >= min_d * min_d && d2 <= max_d * max_d) kept->points.push_back(p);
  }
  kept->width = static_cast<std::uint32_t>(kept->points.size());
  kept->height = 1;
  if (kept->points.empty()) {
    // Counts the empty block as done; otherwise the next pass would pick it again.
    state.blocks_sent = blocks;
    return LiveViewPass::skipped;
  }

  {
    std::lock_guard<std::mutex> lock(run->pose_lists_mutex);
    // Stores the index, not the pose, so that the track is rebuilt from the current lidar_poses
    // and follows later changes to them.
    run->live_view_chunk_frames.push_back(h);
  }

  // Applied right to left: cell to map, heading undone, then the breakpoint. The breakpoint flag
  // is not tested, so the matrix must be identity when none was read.
  const Eigen::Matrix4d to_preview = state.breakpoint_matrix * rigid_inverse(state.yaw_correction) * key_pose;
  ScanCloudPtr placed(new pcl::PointCloud<pcl::PointXYZINormal>);
  // Positions only: the other fields (the normal carries the ring number) stay as they are.
  pcl::transformPointCloud(*kept, *placed, to_preview);
  send_preview(run, placed, state.breakpoint_flag, state.breakpoint_matrix, state.yaw_correction);
  state.blocks_sent = blocks;
  return LiveViewPass::shown;
}

void MappingProcess::send_preview(MappingProcess* run, ScanCloudPtr cell, bool breakpoint_flag,
                                  const Eigen::Matrix4d& breakpoint_matrix, const Eigen::Matrix4d& yaw_correction) {
  QLTransmissionManager* host = QLTransmissionManager::instance();
  const Eigen::Matrix4d yaw_inverse = rigid_inverse(yaw_correction);

  // Trajectory of the frames shown so far.
  std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>> shown_poses;
  std::shared_ptr<std::map<int, Eigen::Matrix4d>> correction;
  {
    std::lock_guard<std::mutex> lock(run->pose_lists_mutex);
    shown_poses.reserve(run->live_view_chunk_frames.size());
    for (int i : run->live_view_chunk_frames)
      if (i >= 0 && static_cast<std::size_t>(i) < run->lidar_poses.size()) shown_poses.push_back(run->lidar_poses[i]);
    // At most one pending correction set per call; the entry is emptied once taken.
    if (run->pose_updates_sent < run->live_view_corrections.size()) {
      auto& entry = run->live_view_corrections[run->pose_updates_sent];
      // Swapping takes the map without copying it under the lock. The counter advances even for a
      // null entry, so that one cannot block those behind it.
      correction = std::make_shared<std::map<int, Eigen::Matrix4d>>();
      if (entry) correction->swap(*entry);
      ++run->pose_updates_sent;
    }
  }
  pcl::PointCloud<pcl::PointXYZI>::Ptr track(new pcl::PointCloud<pcl::PointXYZI>);
  for (const auto& pose : shown_poses) {
    Eigen::Matrix4d placed = yaw_inverse * pose;
    if (breakpoint_flag) placed = breakpoint_matrix * placed;
    pcl::PointXYZI p;
    p.x = static_cast<float>(placed(0, 3));
    p.y = static_cast<float>(placed(1, 3));
    p.z = static_cast<float>(placed(2, 3));
    p.intensity = 1.0f;
    track->points.push_back(p);
  }
  track->width = static_cast<std::uint32_t>(track->points.size());
  track->height = 1;
  host->updateTrackCloudData(track);

  // The thinned, coloured cell, through a filter of the preview's own.
  pcl::VoxelGrid<pcl::PointXYZINormal> thin;
  thin.setLeafSize(kPreviewLeaf_m, kPreviewLeaf_m, kPreviewLeaf_m);
  if (cell) {
    thin.setInputCloud(cell);
    pcl::PointCloud<pcl::PointXYZINormal>::Ptr thinned(new pcl::PointCloud<pcl::PointXYZINormal>);
    thin.filter(*thinned);
    pcl::PointCloud<pcl::PointXYZRGB>::Ptr coloured(new pcl::PointCloud<pcl::PointXYZRGB>);
    colorize_cloud_for_display(run, *thinned, *coloured);
    host->updatePointCloudData(coloured);
  }

  if (correction) {
    // The corrections are in the run's map frame, but the points shown have already been moved by
    // c, hence c * D * c_inverse. If c turns 90 degrees about z, a shift of (1, 0, 0) becomes (0,
    // 1, 0).
    const Eigen::Matrix4d c = breakpoint_matrix * yaw_inverse;
    const Eigen::Matrix4d c_inverse = rigid_inverse(c);
    for (auto& entry : *correction) entry.second = c * entry.second * c_inverse;
    host->updatePointCloudPosition(*correction);
  }
}

void MappingProcess::live_view_thread(MappingProcess* run) {
  live_view_thread(run, std::chrono::milliseconds(20));
}

void MappingProcess::live_view_thread(MappingProcess* run, std::chrono::milliseconds pass_interval) {
  if (!run) return;
  try {
    LiveViewState state;
    for (;;) {
      const LiveViewPass pass = live_view_pass(run, state);
      if (pass == LiveViewPass::ended) break;
      // A skipped block showed nothing, so the next one is tried at once; idle and shown passes
      // wait to keep the loop from spinning.
      if (pass != LiveViewPass::skipped) std::this_thread::sleep_for(pass_interval);
    }
  } catch (const std::exception& e) {
    // An exception ends the preview for good, but must not leave the thread function, which would
    // terminate the process.
    spdlog::error("live_view_thread failed: {}", e.what());
  } catch (...) {
    spdlog::error("live_view_thread failed with an unknown exception");
  }
}
