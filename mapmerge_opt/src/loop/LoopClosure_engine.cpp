// The loop-closure engine: its queues and flags, the polling loop and the pass
// that turns a queued key frame into a loop constraint or nothing.
#include <fmt/format.h>
#include <pcl/common/transforms.h>
#include <spdlog/spdlog.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "loop/LoopClosure.h"
#include "loop/LoopHeightLimit.h"
#include "registration/point2plane_icp.h"
#include "registration/quat_to_euler_rpy.h"

namespace mapmerge {

namespace {

// Key frames processed by every engine of the library since it was loaded;
// the distance search runs on every euclidean_lc_process_filter-th of them.
std::atomic<std::int32_t> g_processed_key_frames{0};

// A target submap needs this many points to register on.
constexpr std::size_t kMinTargetPoints = 1000;
// Squared distance within which an aligned key-cloud point counts as matched.
constexpr double kMatchedSqDistance = 0.01;

// Builds the transform that applies the rotation first and then the translation, so p becomes
// rotation * p + translation.
Eigen::Affine3d rigid(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& translation) {
  Eigen::Affine3d u = Eigen::Affine3d::Identity();
  u.linear() = rotation;
  u.translation() = translation;
  return u;
}

// The isometry mode inverts by transposing the rotation, giving R^T and -R^T * t. This holds only
// for a pose without scale or shear.
Pose4d rigid_inverse(const Pose4d& pose) { return Eigen::Affine3d(pose).inverse(Eigen::Isometry).matrix(); }

// A copy of a stored plane cloud moved into the map frame by the key pose
// (points and normals); the database keeps its own clouds unchanged.
DescriptorCloud::Ptr moved_plane_cloud(const LoopDescriptorDb& db, std::uint64_t key, const Pose4d& pose) {
  // An unknown key or a null stored cloud yields an empty cloud, never a null pointer, so callers
  // can pass the result on directly.
  DescriptorCloud::Ptr out(new DescriptorCloud);
  if (key < db.plane_clouds.size() && db.plane_clouds[key]) pcl::transformPointCloudWithNormals(*db.plane_clouds[key], *out, pose);
  return out;
}

}  // namespace

// The descriptor database is built from the member lc_config, because the parameter has been moved
// from by then. This needs lc_config to be declared before descriptor_db in the class, since
// members are initialised in declaration order. The map is kept as a raw pointer and must stay
// valid while passes run.
LoopClosure::LoopClosure(OpGlobalMap* global_map_, LcConfig lc_config_)
    : global_map(global_map_), lc_config(std::move(lc_config_)), descriptor_db(lc_config.descriptor_config) {}

// The index must be the key frame's position in the global map's key poses, and the cloud must be
// in the key frame's own coordinates: process_one() looks up the pose by this index and applies it
// to the cloud.
void LoopClosure::add_key_frame(std::uint64_t index, LoopCloud::Ptr cloud) {
  std::lock_guard<std::mutex> lock(key_frame_queue_mutex);
  key_frame_queue.push_back(LoopKeyFrame{index, std::move(cloud)});
}

std::uint64_t LoopClosure::key_frame_queue_size() {
  std::lock_guard<std::mutex> lock(key_frame_queue_mutex);
  return key_frame_queue.size();
}

bool LoopClosure::is_first_run() {
  std::lock_guard<std::mutex> lock(first_run_mutex);
  return first_run;
}

void LoopClosure::set_first_run(bool value) {
  std::lock_guard<std::mutex> lock(first_run_mutex);
  first_run = value;
}

std::deque<LoopConstraint> LoopClosure::get_loops() {
  std::lock_guard<std::mutex> lock(loop_queue_mutex);
  std::deque<LoopConstraint> out;
  // Swapping empties the queue under the lock, so each loop is handed out once, in the order it
  // was recorded.
  out.swap(loop_queue);
  return out;
}

void LoopClosure::record_loop(const LoopConstraint& loop) {
  // The history keeps its entries after get_loops() has drained the queue; detect_head_tail_loop()
  // reads it to see whether head and tail are already joined.
  loop_history.push_back(loop);
  std::lock_guard<std::mutex> lock(loop_queue_mutex);
  loop_queue.push_back(loop);
}

void LoopClosure::stop() {
  std::lock_guard<std::mutex> lock(stop_requested_mutex);
  // This only raises a flag. run() looks at it between calls of process(), so a full queue is
  // still worked off, and a sleep finished, before the thread ends.
  stop_requested = true;
}

void LoopClosure::run() {
  spdlog::info("loop closure thread start");
  const auto stopped = [this] {
    std::lock_guard<std::mutex> lock(stop_requested_mutex);
    return stop_requested;
  };
  // A thread body: a failing pass ends the loop with a message instead of
  // taking the process down.
  try {
    while (!stopped()) {
      process();
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  } catch (const std::exception& e) {
    spdlog::error("loop closure stopped by an error: {}", e.what());
  } catch (...) {
    spdlog::error("loop closure stopped by an unknown error");
  }
  spdlog::info("loop closure thread end");
}

void LoopClosure::process() {
  // The rest counter lives for one drain of the queue: a loop found on one key frame makes the
  // following ones in the same drain rest, while the next call starts again at zero.
  int rest_passes = 0;
  while (key_frame_queue_size() != 0) process_one(rest_passes);
}

bool LoopClosure::cloud_sizes_match(std::size_t key_cloud_size, std::size_t target_size) const {
  const std::size_t smaller = std::min(key_cloud_size, target_size);
  const std::size_t larger = std::max(key_cloud_size, target_size);
  // The second test rejects clouds where one has more than twice the points of the other: 1000
  // against 2000 passes, 1000 against 2001 fails. An empty key cloud fails as well, because any
  // difference exceeds zero.
  if (target_size < kMinTargetPoints || larger - smaller > smaller) {
    spdlog::debug("loop failed at cloud point num check. key_cloud->size(): {}, target_cloud.size(): {}",
                  key_cloud_size, target_size);
    return false;
  }
  return true;
}

Eigen::Vector3d rpy_degrees(const Pose4d& pose) {
  const Eigen::Quaterniond q(Eigen::Matrix3d(pose.topLeftCorner<3, 3>()));
  double roll = 0.0, pitch = 0.0, yaw = 0.0;
  // Normalising removes the small length error that a quaternion taken from a computed rotation
  // matrix can carry.
  quat_to_euler_rpy(q.normalized(), roll, pitch, yaw);
  return Eigen::Vector3d(roll, pitch, yaw) * (180.0 / M_PI);
}

// The limits are in degrees and inclusive, and apply to the size of each angle, so both turning
// directions are treated alike.
bool LoopClosure::rotation_within_limits(const Eigen::Vector3d& rpy_deg) const {
  // Not-a-number angles fail too.
  if (!(std::abs(rpy_deg.x()) <= lc_config.max_rot_diff_in_roll) ||
      !(std::abs(rpy_deg.y()) <= lc_config.max_rot_diff_in_pitch) ||
      !(std::abs(rpy_deg.z()) <= lc_config.max_rot_diff_in_yaw)) {
    spdlog::debug("too big rotation in yaw");
    return false;
  }
  return true;
}

// Handles one key frame in a fixed order: store its descriptors, look for a candidate by
// descriptors and then by distance, refine and check it, and record a constraint. Each early
// return drops the key frame without a loop. The first-run flag is cleared on entry and set again
// only after a loop was recorded.
void LoopClosure::process_one(int& rest_passes) {
  set_first_run(false);
  LoopKeyFrame record;
  {
    std::lock_guard<std::mutex> lock(key_frame_queue_mutex);
    // process() released the lock after reading the size, so the queue is checked again here
    // before its front is taken.
    if (key_frame_queue.empty()) return;
    record = std::move(key_frame_queue.front());
    key_frame_queue.pop_front();
  }
  const std::uint64_t k = record.index;
  const LoopCloud::Ptr key_cloud = record.cloud ? record.cloud : LoopCloud::Ptr(new LoopCloud);

  // Nothing later than the current key frame takes part in the pass.
  PoseQueue frame_poses = global_map->get_poses();
  PoseQueue key_poses = global_map->get_key_poses();
  const std::uint64_t p_k = static_cast<std::uint64_t>(global_map->get_key_index_at(k));
  // The frame poses are cut at the frame that belongs to key k, and the key poses at k itself. The
  // distance search relies on this, as it takes the last key pose as its query position.
  if (frame_poses.size() > p_k + 1) frame_poses.resize(p_k + 1);
  if (key_poses.size() > k + 1) key_poses.resize(k + 1);

  std::int64_t candidate = -1;
  double score = 0.0;
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  Eigen::Matrix3d r = Eigen::Matrix3d::Identity();

  const double curr_time = global_map->get_key_time_at(k) + global_map->get_key_base_time_at(k);
  const double time_diff = curr_time - last_loop_closure_time;
  const int data_index = global_map->get_key_data_index_at(k);
  // Quiet means the last loop was on the same data and is not older than the duration. With a
  // duration of 10 and a loop at time 100, a key frame at 110 is quiet, one at 111 is not, and one
  // from other data is not at either time.
  const bool quiet = time_diff <= lc_config.loop_closure_duration && data_index == last_loop_closure_data_index;
  spdlog::info("key_pose_index: {}, curr_time: {}", k, curr_time);

  if (lc_config.loop_closure_by_descriptor) {
    // The frame id equals the key-frame index, which lets a search result index key_poses and the
    // stored plane clouds directly.
    descriptor_db.current_frame_id = static_cast<std::uint32_t>(k);
    std::vector<LoopDescriptor> descriptors;
    descriptor_db.extract_descriptors(KeyFrameCloud::Ptr(new KeyFrameCloud(*key_cloud)), descriptors);
    spdlog::info("extract descriptor for pose: {0}, with descriptor size: {1}", k, descriptors.size());
    // The first key frames have no stored frame far enough back: with skip_near_num at 50 the
    // search starts at key 51.
    if (!quiet && k > static_cast<std::uint64_t>(std::max(0, lc_config.descriptor_config.skip_near_num))) {
      LoopSearchResult result(-1, 0.0);
      RelativePose relative(t, r);
      std::vector<LoopDescriptorPair> pairs;
      descriptor_db.search_loop(descriptors, KeyFramePoses(key_poses.begin(), key_poses.end()), result, relative,
                                pairs);
      candidate = result.first;
      score = result.second;
      if (candidate >= 0) {
        t = relative.first;
        r = relative.second;
      }
    }
    // Filing comes after the search, so the key frame cannot match itself. It happens in quiet and
    // resting passes too, so that later key frames can still find this one.
    descriptor_db.add_descriptors(descriptors);
  }

  // After a recorded loop the next key frames stop here, with their descriptors already stored.
  if (rest_passes > 0) {
    --rest_passes;
    return;
  }

  const Pose4d& key_pose = key_poses[k];
  // The cloud is moved into the map frame in place, so any other holder of the queued pointer sees
  // the moved points. Descriptor extraction had to come earlier, as it needs the key frame's own
  // coordinates.
  pcl::transformPointCloud(*key_cloud, *key_cloud, key_pose);

  const std::uint64_t twice_near = 2 * static_cast<std::uint64_t>(std::max(0, lc_config.near_key_frame_num));
  // A descriptor candidate that is too near is cleared rather than ending the pass, which leaves
  // the distance search its chance. With near_key_frame_num at 5, a gap of 9 is dropped and a gap
  // of 10 is kept.
  if (candidate >= 0 && k - static_cast<std::uint64_t>(candidate) < twice_near) candidate = -1;
  spdlog::debug("loop print: std search_result.first: {}", candidate);

  // Resting key frames have returned by now and do not advance the count. With a filter of 5 the
  // distance search may run at counts 5, 10, 15.
  const std::int32_t processed = ++g_processed_key_frames;
  // A filter below 1 would divide by zero: it means every key frame.
  const std::int32_t filter = std::max<std::int32_t>(1, lc_config.euclidean_lc_process_filter);
  bool by_distance = false;
  LoopCloud distance_submap;
  if (lc_config.loop_closure_by_euclidean_distance && !quiet && candidate == -1 && processed % filter == 0) {
    const std::pair<int, Pose4d> found =
        search_loop_by_euclidean_distance(static_cast<int>(k), *key_cloud, frame_poses, key_poses,
                                          lc_config.euclidean_lc_search_range, distance_submap);
    if (found.first >= 0) {
      candidate = found.first;
      t = found.second.block<3, 1>(0, 3);
      r = found.second.topLeftCorner<3, 3>();
      by_distance = true;
    }
    spdlog::debug("loop print: euclidean search_result.first: {}", candidate);
  }

  if (candidate < 0) {
    spdlog::debug("loop print continue: search_result.first < 0");
    return;
  }
  const std::uint64_t m = static_cast<std::uint64_t>(candidate);
  // The signed difference also rejects a candidate later than k, and the distance result has not
  // been checked for nearness until here.
  if (static_cast<std::int64_t>(k) - candidate < static_cast<std::int64_t>(twice_near)) {
    spdlog::debug(
        "loop print continue: key_pose_index - search_result.first < 2 * lc_config.near_key_frame_num");
    return;
  }
  const Pose4d& candidate_pose = key_poses[m];

  if (by_distance) {
    spdlog::debug("search loop by Euclidean distance: {0}-{1}", k, m);
  } else {
    spdlog::debug("Detect loop by STD: {0}-{1}, with score: {2}", k, m, score);
    RelativePose relative(t, r);
    // The correction acts in map coordinates, so both plane clouds are first moved there by their
    // key poses. A distance candidate skips this step because its correction already comes from a
    // registration.
    if (!point2plane_icp_verify(descriptor_db, moved_plane_cloud(descriptor_db, k, key_pose),
                                moved_plane_cloud(descriptor_db, m, candidate_pose), relative))
      return;
    t = relative.first;
    r = relative.second;
  }

  Pose4d loop_pose = Pose4d::Identity();
  const int candidate_data = global_map->get_key_data_index_at(m);
  // Within one data set the constraint comes from the two origin poses alone, without registering
  // clouds, provided their positions lie within the distance limits.
  if (candidate_data == data_index) {
    spdlog::debug("loop same data. from: {}, to: {}", m, k);
    const Pose4d origin_m = global_map->get_key_origin_pose_at(m);
    const Pose4d origin_k = global_map->get_key_origin_pose_at(k);
    const Eigen::Vector3d d = origin_m.block<3, 1>(0, 3) - origin_k.block<3, 1>(0, 3);
    if (std::abs(d.x()) > lc_config.max_dist_in_xy_axis) {
      spdlog::debug("too big distance in x-axis: {}", d.x());
      return;
    }
    if (std::abs(d.y()) > lc_config.max_dist_in_xy_axis) {
      spdlog::debug("too big distance in y-axis: {}", d.y());
      return;
    }
    if (!lc_config.disable_z_axis_limit && std::abs(d.z()) > lc_config.max_dist_in_z_axis) {
      spdlog::debug("too big distance in z-axis: {}", d.z());
      return;
    }
    loop_pose = rigid_inverse(origin_m) * origin_k;
  } else {
    LoopCloud::Ptr target;
    // The submap from the distance search is reused here. A failed registration can leave one
    // behind too, but then there is no candidate and the pass has already ended.
    if (!distance_submap.empty()) {
      target.reset(new LoopCloud(std::move(distance_submap)));
    } else {
      const std::int64_t near = lc_config.near_key_frame_num;
      // The window stays inside the candidate's own data. Signed arithmetic matters: candidate 3
      // with near 5 gives -2, which is raised to the first key of that data.
      const std::int64_t first =
          std::max(static_cast<std::int64_t>(global_map->get_first_key_of_data(candidate_data)), candidate - near);
      const std::int64_t last =
          std::min(static_cast<std::int64_t>(global_map->get_last_key_of_data(candidate_data)), candidate + near);
      target = build_submap(frame_poses, static_cast<std::uint64_t>(global_map->get_key_index_at(first)),
                            static_cast<std::uint64_t>(global_map->get_key_index_at(last)),
                            lc_config.descriptor_config.ds_size);
    }
    if (!cloud_sizes_match(key_cloud->size(), target->size())) return;

    // The height limit is computed from a copy centred on the candidate's position, without
    // turning it; the target itself must stay in the map frame for registration.
    LoopCloud around_candidate(*target);
    const Eigen::Vector3d shift = -candidate_pose.block<3, 1>(0, 3);
    for (auto& p : around_candidate.points) {
      p.x += static_cast<float>(shift.x());
      p.y += static_cast<float>(shift.y());
      p.z += static_cast<float>(shift.z());
    }
    const double z_max = compute_dynamic_max_dist_diff_in_z_axis(around_candidate);
    spdlog::debug("dynamic_max_dist_diff_in_z_axis: {}", z_max);

    const Eigen::Affine3d u = rigid(r, t);
    // The corrected key pose expressed in the candidate's frame. Without rotations, a candidate at
    // x = 10, a key frame at x = 12 and a correction of -1.5 give 0.5.
    const Pose4d proposed = rigid_inverse(candidate_pose) * u.matrix() * key_pose;
    const auto started = std::chrono::steady_clock::now();
    const bool consistent = verify_loop_by_pose_graph(key_poses, static_cast<int>(m), static_cast<int>(k), proposed,
                                                      lc_config.loop_verification_distance_check);
    spdlog::debug("loop verification time cost: {}",
                  std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (!consistent) {
      spdlog::debug("not a loop");
      return;
    }

    // Refinement starts from u and returns the whole map-frame correction, not an increment on u,
    // so it is applied to the original key cloud.
    const Pose4d v = point2plane_icp_align(*key_cloud, *target, u).matrix();
    LoopCloud aligned;
    pcl::transformPointCloud(*key_cloud, aligned, v);
    const Eigen::Vector3d rpy = rpy_degrees(v);
    spdlog::debug("relative rpy: {}", fmt::format("{} {} {}", rpy.x(), rpy.y(), rpy.z()));
    spdlog::debug("relative translation: {}", fmt::format("{} {} {}", t.x(), t.y(), t.z()));
    if (!rotation_within_limits(rpy)) return;
    if (std::abs(t.x()) > lc_config.max_dist_diff_in_xy_axis) {
      spdlog::debug("too big relative translation in x-axis");
      return;
    }
    if (std::abs(t.y()) > lc_config.max_dist_diff_in_xy_axis) {
      spdlog::debug("too big relative translation in y-axis");
      return;
    }
    if (!lc_config.disable_z_axis_limit && std::abs(t.z()) > z_max) {
      spdlog::debug("too big relative translation in z-axis");
      return;
    }
    if (!check_matched_points_ratio(*key_cloud, aligned, *target, lc_config.matched_points_ratio_threshold,
                                    kMatchedSqDistance)) {
      spdlog::debug("bad registration...");
      return;
    }
    // This has the same form as the proposed pose, with the refined correction in place of the
    // first one.
    loop_pose = rigid_inverse(candidate_pose) * v * key_pose;
  }

  spdlog::debug("add loop observations...");
  // Time and data index change only for an accepted loop, so rejected candidates do not start a
  // quiet period.
  last_loop_closure_time = curr_time;
  last_loop_closure_data_index = data_index;
  rest_passes = kLoopRestPasses;
  // The earlier key frame goes first, and the pose maps coordinates of key frame k into those of
  // m.
  record_loop(LoopConstraint{m, k, loop_pose});
  set_first_run(true);
}

}  // namespace mapmerge
