// The loop-closure thread: takes the key frames the mapping thread hands off,
// searches each for a loop (descriptors first, then distance and
// registration) and verifies what it finds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include <pcl/common/transforms.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <spdlog/spdlog.h>

#include "loop/loop_candidate_geometry.h"
#include "registration/normal_icp.h"
#include "run/MappingProcess.h"
#include "util/inline_helpers.h"
#include "wembo_refine/LoopDescriptorDb.h"
#include "wembo_refine/mapping_run_state.h"

namespace {

// After an accepted loop, this many key frames are only stored.
constexpr int kKeyFramesSkippedAfterLoop = 5;
// Squared distance (m^2) to the nearest GNSS fix below which a key frame is
// in a GNSS area.
constexpr double kGnssAreaSquaredDistance = 5.0;

// Longest idle wait of the loop thread and of the mapping thread's waits on it.
constexpr std::chrono::milliseconds kIdleWait{50};

}  // namespace

void MappingProcess::loop_thread(MappingProcess* run) {
  if (!run) return;
  try {
    if (!run->params.loop_closure_enable_flag) {
      spdlog::info("loop_closure_enable_flag is false");
    } else {
      const double period = run->params.loop_closure_frequency > 0.0 ? 1000.0 / run->params.loop_closure_frequency : 0.0;
      const auto pause = std::chrono::milliseconds(
          period >= 1.0 && period < 3.6e6 ? static_cast<std::chrono::milliseconds::rep>(period) : 0);
      // A handed frame wakes the thread at once: the mapping thread waits for
      // its search. The bounded wait notices the stop flags, which are set
      // without a notification.
      const auto idle_wait = pause.count() > 0 ? std::min(pause, kIdleWait) : kIdleWait;
      while (!run->stop_flag.load() && !mapping_finished_flag.load()) {
        run->detect_loops();
        std::unique_lock<std::mutex> lock(run->loop_queue_mutex);
        run->loop_queue_cv.wait_for(lock, idle_wait, [run] {
          return !run->loop_frame_queue.empty() || run->stop_flag.load() || mapping_finished_flag.load();
        });
      }
    }
  } catch (const std::exception& e) {
    spdlog::error("loop closure stopped: {}", e.what());
  } catch (...) {
    spdlog::error("loop closure stopped by an unknown error");
  }
  {
    std::lock_guard<std::mutex> lock(run->loop_queue_mutex);
    run->loop_thread_done_flag = true;
  }
  run->loop_queue_cv.notify_all();
}

void MappingProcess::wait_for_loop_search() {
  std::unique_lock<std::mutex> lock(loop_queue_mutex);
  while (loop_frames_done < loop_frames_handed && !loop_thread_done_flag.load())
    loop_queue_cv.wait_for(lock, kIdleWait);
}

bool MappingProcess::near_gnss_fix(const Eigen::Vector3d& position) const {
  if (!params.change_loop_thresholds_around_gps) return false;
  std::deque<GpsData> fixes;
  Eigen::Matrix4d to_map;
  {
    // The mapping thread aligns and consumes fixes under this lock.
    std::lock_guard<std::mutex> lock(buffer_mutex);
    if (gnss_process.gps_initialization_flag != 2 || gnss_queue.empty()) return false;
    fixes = gnss_queue;
    to_map = gnss_process.enu_slam_trans;
  }
  double best = std::numeric_limits<double>::infinity();
  for (const GpsData& fix : fixes) {
    const Eigen::Vector3d p = to_map.topLeftCorner<3, 3>() * Eigen::Vector3d(fix.x, fix.y, fix.z) +
                              to_map.topRightCorner<3, 1>();
    best = std::min(best, (p - position).squaredNorm());
  }
  return best < kGnssAreaSquaredDistance;
}

void MappingProcess::detect_loops() {
  const auto queue_empty = [this] {
    std::lock_guard<std::mutex> lock(loop_queue_mutex);
    return loop_frame_queue.empty();
  };
  const int near = params.near_key_frame_num;
  const int skip_near = params.loop_descriptor_config.skip_near_num;
  const std::int64_t process_filter = std::max(1, params.euclidean_lc_process_filter);

  // Counts a frame as finished however its search ends.
  struct FrameDone {
    MappingProcess& run;
    ~FrameDone() {
      {
        std::lock_guard<std::mutex> lock(run.loop_queue_mutex);
        ++run.loop_frames_done;
      }
      run.loop_queue_cv.notify_all();
    }
  };

  while (!queue_empty()) {
    int i = -1;
    KeyCloudPtr local_cloud;
    {
      std::lock_guard<std::mutex> lock(loop_queue_mutex);
      if (loop_frame_queue.empty()) break;
      i = loop_frame_queue.front();
      loop_frame_queue.pop_front();
      if (!loop_submap_queue.empty()) {
        local_cloud = loop_submap_queue.front();
        loop_submap_queue.pop_front();
      }
    }
    FrameDone frame_done{*this};
    // The pose lists and the GNSS area are read while the mapping thread
    // waits for this copy (it resumes on loop_frames_taken), so the search
    // sees the lists as they stood when the frame was handed over.
    const LoopLists lists = copy_loop_lists();
    const bool in_gnss_area =
        !lists.key_poses.empty() && near_gnss_fix(lists.key_poses.back().topRightCorner<3, 1>());
    {
      std::lock_guard<std::mutex> lock(loop_queue_mutex);
      ++loop_frames_taken;
    }
    loop_queue_cv.notify_all();
    if (!local_cloud) local_cloud.reset(new pcl::PointCloud<pcl::PointXYZI>);

    const std::size_t key_count = std::min(lists.key_poses.size(), lists.key_ids.size());
    // key_pose_times is kept per pose id, like lidar_poses.
    if (!in_range(i, key_count) || !in_range(lists.key_ids[i], lists.key_times.size())) {
      // The descriptor store numbers frames by key index; keep it in step.
      spdlog::warn("loop detection: key frame {} outside the {} key poses", i, key_count);
      if (params.loop_closure_by_descriptor && loop_descriptor_db) {
        std::vector<LoopDescriptor> none;
        loop_descriptor_db->generate_descriptors(KeyCloudPtr(new pcl::PointCloud<pcl::PointXYZI>), none);
        loop_descriptor_db->add_descriptors(none);
      }
      continue;
    }

    LoopHypothesis h;
    h.key_index = i;
    h.key_time = lists.key_times[lists.key_ids[i]];
    const double dt = h.key_time - last_loop_time;
    LoopResult result;
    RelativePose relative;

    if (params.loop_closure_by_descriptor && loop_descriptor_db) {
      std::vector<LoopDescriptor> descriptors;
      loop_descriptor_db->generate_descriptors(KeyCloudPtr(new pcl::PointCloud<pcl::PointXYZI>(*local_cloud)),
                                               descriptors);
      spdlog::info("extract descriptor for pose: {0}, with descriptor size: {1}", i, descriptors.size());
      if (dt > params.loop_closure_duration && i > skip_near) {
        std::vector<LoopDescriptorPair> pairs;
        loop_descriptor_db->search_loop(descriptors, lists.key_poses, result, relative, pairs);
      }
      loop_descriptor_db->add_descriptors(descriptors);
    }

    if (loop_recently_accepted) {
      if (loop_frames_skipped < kKeyFramesSkippedAfterLoop) {
        ++loop_frames_skipped;
        continue;
      }
      loop_frames_skipped = 0;
      loop_recently_accepted = false;
    }

    h.key_cloud.reset(new pcl::PointCloud<pcl::PointXYZI>);
    pcl::transformPointCloud(*local_cloud, *h.key_cloud, lists.key_poses[i].cast<float>());
    h.by_descriptor = true;
    if (result.frame_id >= 0 && i - result.frame_id < 2 * near) result.frame_id = -1;

    h.in_gnss_area = in_gnss_area;
    spdlog::debug("gps_area_flag = {}", h.in_gnss_area);
    const std::int64_t pass = ++euclidean_pass_counter;

    if (params.loop_closure_by_euclidean_distance && dt > params.loop_closure_duration && result.frame_id == -1 &&
        i > skip_near && pass % process_filter == 0) {
      const double radius = params.euclidean_lc_search_range * (h.in_gnss_area ? 2.0 : 1.0);
      pcl::PointCloud<pcl::PointXYZ>::Ptr positions(new pcl::PointCloud<pcl::PointXYZ>);
      for (const Eigen::Matrix4d& pose : lists.key_poses)
        positions->push_back(pcl::PointXYZ(static_cast<float>(pose(0, 3)), static_cast<float>(pose(1, 3)),
                                           static_cast<float>(pose(2, 3))));
      pcl::KdTreeFLANN<pcl::PointXYZ> tree(true);
      tree.setInputCloud(positions);
      std::vector<int> found;
      std::vector<float> found_d2;
      if (radius > 0.0) tree.radiusSearch(positions->back(), radius, found, found_d2);

      const int n = static_cast<int>(lists.key_poses.size());
      loop_icp::NormalCloud::Ptr source;
      for (const int c : found) {
        if (std::abs(i - c) <= skip_near) continue;
        const double angle = loop_geometry::path_angle_degrees(lists.key_poses, i, c, near);
        if (params.loop_closure_path_angle_check && loop_geometry::is_oblique(angle)) break;
        spdlog::debug("path angle: {}", angle);
        const auto [first, last] = loop_geometry::submap_key_range(angle, c, n, near, params.vehicleMode);
        if (!in_range(first, lists.key_ids.size()) || !in_range(last, lists.key_ids.size())) continue;
        h.euclidean_submap = build_submap(lists.frame_poses, lists.key_ids[first], lists.key_ids[last]);
        if (!source) source = loop_icp::with_normals(*h.key_cloud);
        const loop_icp::IcpResult icp =
            loop_icp::register_with_normals(source, loop_icp::with_normals(*h.euclidean_submap), {});
        if (icp.converged) {
          result.frame_id = c;
          result.score = 0.0;
          h.by_descriptor = false;
          relative.rotation = icp.transform.topLeftCorner<3, 3>();
          relative.translation = icp.transform.topRightCorner<3, 1>();
          break;
        }
      }
    }

    if (result.frame_id == -1) continue;
    if (!(dt > params.loop_closure_duration && i - result.frame_id >= 2 * near)) continue;
    h.candidate_index = result.frame_id;
    h.score = result.score;
    h.rotation = relative.rotation;
    h.translation = relative.translation;
    if (verify_loop_candidate(h, lists.frame_poses, lists.key_poses, lists.key_ids)) loop_recently_accepted = true;
  }
}
