// The back-end step of every processed scan: pose-graph vertex, still
// detection, key-frame decision and, at a key frame, the factors, the
// optimisation and the hand-off to loop closure.
#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>

#include <pcl/common/transforms.h>
#include <spdlog/spdlog.h>

#include "backend/PoseGraph.h"
#include "frontend/Estimator.h"
#include "map/downsample_voxel_centroid.h"
#include "run/MappingProcess.h"
#include "wembo_refine/Control_Point.h"
#include "wembo_refine/mapping_run_state.h"

namespace {

// The still test looks at the last 20 scan positions, and its running mean is built with the same
// number.
constexpr std::size_t kStillWindow = 20;
constexpr double kStillSpread_m = 0.015;
constexpr double kStillMinMove_m = 1.0;
constexpr std::size_t kStillMinKeyFrames = 10;
constexpr std::chrono::milliseconds kLoopQueuePoll{20};

using KeyCloud = pcl::PointCloud<pcl::PointXYZI>;

// The union of clouds in order: points appended, the largest stamp, one row,
// dense only when every part is.
KeyCloud::Ptr concatenate(const std::vector<KeyCloud::Ptr>& parts) {
  KeyCloud::Ptr out(new KeyCloud);
  bool dense = true;
  for (const auto& part : parts) {
    // Null parts are skipped. If nothing is left, the result is an empty dense cloud of width 0
    // and height 1.
    if (!part) continue;
    out->points.insert(out->points.end(), part->points.begin(), part->points.end());
    out->header.stamp = std::max(out->header.stamp, part->header.stamp);
    dense = dense && part->is_dense;
  }
  out->width = static_cast<std::uint32_t>(out->points.size());
  out->height = 1;
  out->is_dense = dense;
  return out;
}

// Whether the relative motion from the last key frame stays within both thresholds.
bool within_key_frame_thresholds(const Eigen::Matrix4d& relative, double angle_threshold, double dist_threshold) {
  const Eigen::Matrix3d r = relative.block<3, 3>(0, 0);
  const double roll = std::atan2(r(2, 1), r(2, 2));
  const double pitch = std::asin(-r(2, 0));
  const double yaw = std::atan2(r(1, 0), r(0, 0));
  const double d = relative.block<3, 1>(0, 3).norm();
  // The comparisons are strict, so a value equal to its threshold, or a NaN angle, counts as
  // outside and leads to a key frame.
  return std::fabs(roll) < angle_threshold && std::fabs(pitch) < angle_threshold &&
         std::fabs(yaw) < angle_threshold && d < dist_threshold;
}

}  // namespace

// Runs once for each scan that passed the jump check. The vertex number is poses.size() before the
// append, and both branches append exactly one pose, so vertex n and poses[n] stay the same frame.
// A non-key frame stores its pose and returns; a key frame adds factors, optimises, resets the
// filter and hands a submap to the loop thread.
void MappingProcess::add_constraint_factors(const Eigen::Matrix4d& pose, ScanCloudPtr scan_world, int /*flag*/) {
  const Eigen::Matrix4d extrinsic = extrinsic_matrix();
  const Eigen::Matrix4d lidar_pose = pose * extrinsic;
  const Eigen::Matrix4d lidar_pose_inverse = lidar_pose.inverse();
  const double frame_time = synced_measurement.scan_end_time - lidar_base_time.load();

  {
    KeyCloud::Ptr scan(new KeyCloud);
    if (scan_world) {
      scan->header = scan_world->header;
      scan->is_dense = scan_world->is_dense;
      scan->points.reserve(scan_world->size());
      for (const auto& p : scan_world->points) {
        pcl::PointXYZI q;
        q.x = p.x;
        q.y = p.y;
        q.z = p.z;
        q.intensity = p.intensity;
        scan->points.push_back(q);
      }
      // The points were pushed into the vector directly, so width and height have to be set by
      // hand.
      scan->width = static_cast<std::uint32_t>(scan->points.size());
      scan->height = 1;
    }
    scan_world.reset();  // the step consumes the caller's scan
    downsample_voxel_centroid(*scan, params.loop_descriptor_config.ds_size);
    // Scans gather here over the non-key frames until the next key frame merges them. A null scan
    // adds an empty cloud.
    pending_scan_clouds.push_back(scan);
  }

  const Eigen::Vector3d position = pose.block<3, 1>(0, 3);
  still_position_window.push_back(position);
  // Each position enters with 1/20 of its value, so this is a true mean only once the window is
  // full: ten positions at x = 2 give 1, not 2. The 21st push takes the oldest share out again.
  still_position_mean += position / static_cast<double>(kStillWindow);
  if (still_position_window.size() > kStillWindow) {
    still_position_mean -= still_position_window.front() / static_cast<double>(kStillWindow);
    still_position_window.pop_front();
  }

  const int vertex = static_cast<int>(poses.size());
  pose_graph->addVertex(Eigen::Affine3d(pose));

  // Looks for stillness only without control points and GNSS alignment, from the 11th key frame
  // on, with a full window and more than 1 m away from the last still place. The last condition
  // keeps one long stop from being recorded again and again.
  if (product_type.load() == 0 && !(control_point && control_point->isEnabled()) &&
      gnss_process.gps_initialization_flag != 2 && lidar_key_poses.size() > kStillMinKeyFrames &&
      still_position_window.size() == kStillWindow && (position - last_still_position).norm() > kStillMinMove_m) {
    bool still = true;
    for (const Eigen::Vector3d& q : still_position_window)
      if ((still_position_mean - q).norm() > kStillSpread_m) still = false;
    if (still) {
      spdlog::info("Detect still...");
      spdlog::info("{}", synced_measurement.scan_end_time);
      // poses.size() is the index this frame will have once its pose is appended below.
      still_imu_events.push_back(StillEvent{poses.size(), imu_window});
      // Window and mean are reset together, otherwise the mean would keep shares of positions no
      // longer in the window. Twenty new positions are needed before the next test.
      still_position_window.clear();
      still_position_mean.setZero();
      last_still_position = position;
    }
  }

  bool key_frame = true;
  if (!poses.empty()) {
    ++frames_since_key_frame;
    // With sub_frame_num = 5 the five scans after a key frame are never key frames and the sixth
    // is the first to be tested. While the test fails the counter keeps growing, so the following
    // scans are tested too. The very first scan is a key frame, which guarantees that
    // key_frame_indices has an entry here.
    if (frames_since_key_frame <= params.loop_descriptor_config.sub_frame_num) {
      key_frame = false;
    } else {
      const Eigen::Matrix4d& last_key = poses[static_cast<std::size_t>(key_frame_indices.back())];
      key_frame = !within_key_frame_thresholds(last_key.inverse() * pose, params.key_frame_angle_threshold,
                                               params.key_frame_dist_threshold);
      if (key_frame) frames_since_key_frame = 0;
    }
  }

  Estimator& estimator = estimator_instance();
  if (!key_frame) {
    Eigen::Matrix4d body = pose;
    // With the dirty flag set the graph is optimised even at a non-key frame, and the corrected
    // pose is stored and later given to the filter. Otherwise the filter's own pose is stored.
    if (pose_graph_dirty_flag) {
      pose_graph->optimize();
      body = pose_graph->getVertex(vertex).matrix();
    }
    {
      // The preview reads the pose lists under this lock.
      std::lock_guard<std::mutex> lock(pose_lists_mutex);
      poses.push_back(body);
      lidar_poses.push_back(body * extrinsic);
      key_pose_times.push_back(frame_time);
    }
    if (pose_graph_dirty_flag) estimator.reset_pose(body);
    return;
  }

  if (params.gpsEnableFlag && gnss_process.gps_initialization_flag == 2 && !params.use_gps_in_kf)
    add_gps_factor(synced_measurement.scan_end_time);
  // The pairs of every key frame handed over so far join the graph here.
  if (params.loop_closure_enable_flag) wait_for_loop_search();
  // Comes after the wait for the loop search, so that pairs found for earlier key frames take part
  // in the optimisation below.
  flush_loop_pairs();
  // At most one hand factor is added per key frame, in list order. An id whose pose does not exist
  // yet holds back the entries after it.
  if (static_cast<std::size_t>(next_hand_index) < params.hand_id.size() &&
      params.hand_id[static_cast<std::size_t>(next_hand_index)] >= 0 &&
      static_cast<std::size_t>(params.hand_id[static_cast<std::size_t>(next_hand_index)]) < poses.size()) {
    add_hand_factor(static_cast<std::size_t>(next_hand_index));
    std::cout << "[WEMBO][INFO] add_hand_factor" << std::endl;
    ++next_hand_index;
  }
  pose_graph->optimize();
  // Loop, hand and GNSS constraints get a second round of optimisation, as they can pull the graph
  // further than the odometry chain does.
  if (pose_graph_dirty_flag || gnss_factor_added_flag) pose_graph->optimize();
  const Eigen::Matrix4d body = pose_graph->getVertex(vertex).matrix();
  {
    std::lock_guard<std::mutex> lock(pose_lists_mutex);
    // The lists grow together under the lock, so a reader holding it never sees a key index
    // without its pose.
    key_frame_indices.push_back(vertex);
    poses.push_back(body);
    lidar_poses.push_back(body * extrinsic);
    lidar_key_poses.push_back(body * extrinsic);
    key_pose_times.push_back(frame_time);
  }
  // The filter goes on from the optimised pose; without this the next scan would start from the
  // uncorrected one.
  estimator.reset_pose(body);

  KeyCloud::Ptr key_cloud = concatenate(pending_scan_clouds);
  pending_scan_clouds.clear();
  downsample_voxel_centroid(*key_cloud, params.loop_descriptor_config.ds_size);
  key_frame_clouds.push_back(key_cloud);
  // Keeps the newest near_key_frame_num clouds. Zero or a negative setting keeps none, and the
  // submap is then empty.
  while (key_frame_clouds.size() > static_cast<std::size_t>(std::max(params.near_key_frame_num, 0)))
    key_frame_clouds.pop_front();

  // This is the zero-based rank among key frames, not the pose index: the third key frame gives 2.
  const int key_number = static_cast<int>(key_frame_indices.size()) - 1;
  spdlog::info("pose id in main thread: {}", key_number);
  // Nothing consumes the hand-off without loop closure.
  if (!params.loop_closure_enable_flag) return;

  KeyCloud::Ptr submap = concatenate(std::vector<KeyCloud::Ptr>(key_frame_clouds.begin(), key_frame_clouds.end()));
  downsample_voxel_centroid(*submap, params.loop_descriptor_config.ds_size);
  KeyCloud::Ptr local(new KeyCloud);
  // Brings the submap from the world into the LiDAR frame of this scan, using the pose passed in
  // rather than the optimised one.
  pcl::transformPointCloud(*submap, *local, lidar_pose_inverse);
  std::unique_lock<std::mutex> lock(loop_queue_mutex);
  loop_frame_queue.push_back(key_number);
  loop_submap_queue.push_back(local);
  // The ticket of this hand-off: with handed = 7 the wait below lasts until loop_frames_taken
  // reaches 7. Waiting releases the mutex so that the loop thread can take the frame, and the poll
  // interval lets the done flag be noticed without a notification.
  const std::uint64_t handed = ++loop_frames_handed;
  loop_queue_cv.notify_all();
  // The loop thread copies the pose lists as they stand now: wait for that
  // before they change again. The wait also keeps the hand-off queue to one
  // frame; a loop thread that has ended takes nothing more, so it ends the wait.
  while (loop_frames_taken < handed && !loop_thread_done_flag.load()) loop_queue_cv.wait_for(lock, kLoopQueuePoll);
}
