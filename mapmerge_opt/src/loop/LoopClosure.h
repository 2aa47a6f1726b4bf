#pragma once
// Loop closure across the data sets of the merged global map. Key frames are
// queued with their clouds; process() looks for an earlier key frame that sees
// the same place (by triangle descriptors, else by position), checks the
// candidate (timing, key-frame gap, pose-graph consistency, registration,
// rotation and translation limits, overlap) and turns each accepted one into
// a LoopConstraint. Everything runs on the caller's thread; run() offers the
// same as a polling loop for a thread of the caller's.
#include "loop/LcConfig.h"
#include "loop/LoopDescriptorDb.h"
#include "map/OpGlobalMap.h"

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace mapmerge {

using LoopCloud = pcl::PointCloud<pcl::PointXYZI>;
using LoopNormalCloud = pcl::PointCloud<pcl::PointXYZINormal>;

// One accepted loop: key frame index1 (the later one) seen from key frame
// index0 (the candidate), as a rigid transform.
struct LoopConstraint {
  std::uint64_t index0 = 0;
  std::uint64_t index1 = 0;
  Pose4d pose = Pose4d::Identity();
};

// A queued key frame: its key-frame index and its cloud in its own
// coordinates. The engine moves the cloud in place; the caller gives it up.
struct LoopKeyFrame {
  std::uint64_t index = 0;
  LoopCloud::Ptr cloud;
};

class OpLoopClosure {
 public:
  virtual ~OpLoopClosure() = default;
  virtual void add_key_frame(std::uint64_t index, LoopCloud::Ptr cloud) = 0;
  virtual std::uint64_t key_frame_queue_size() = 0;
  virtual bool is_first_run() = 0;
  virtual std::deque<LoopConstraint> get_loops() = 0;
  virtual void detect_head_tail_loop() = 0;
  virtual void run() = 0;
  virtual void stop() = 0;
  virtual void process() = 0;
};

// Source points whose single nearest target point lies within the squared
// distance (inclusive). An empty target matches nothing; neither cloud is
// changed.
std::int32_t count_matched_points(const LoopNormalCloud& source, const LoopNormalCloud& target,
                                  double max_sq_distance);

// Roll, pitch and yaw in degrees of the rotation part of a pose.
Eigen::Vector3d rpy_degrees(const Pose4d& pose);

// The trial to keep among the scores of the head-and-tail sweep: the highest,
// the first of equal ones; -1 when every score is 0.
int best_head_tail_trial(const std::vector<std::int32_t>& scores);

// Passes a key frame does not look for a loop after an accepted one, within
// one call of process().
constexpr int kLoopRestPasses = 5;

class LoopClosure : public OpLoopClosure {
 public:
  // global_map is not owned and must outlive the object; it is only read.
  // The descriptor database is built from lc_config.descriptor_config.
  LoopClosure(OpGlobalMap* global_map, LcConfig lc_config);
  ~LoopClosure() override = default;
  LoopClosure(const LoopClosure&) = delete;
  LoopClosure& operator=(const LoopClosure&) = delete;

  // Queue operations and flags; each takes only its own mutex, so they may be
  // called from any thread while process() or run() runs on another.
  void add_key_frame(std::uint64_t index, LoopCloud::Ptr cloud) override;
  std::uint64_t key_frame_queue_size() override;
  // True after construction and after a pass of process() that accepted a
  // loop; false after one that did not.
  bool is_first_run() override;
  // The loops accepted since the previous call, in acceptance order.
  std::deque<LoopConstraint> get_loops() override;
  // One loop between the first and the last key frames of the whole map,
  // registered by a sweep of three trial turns; appended to loop_history and
  // loop_queue when it passes the pose-graph verification.
  void detect_head_tail_loop() override;
  // Calls process() once a second until stop() was called. stop_requested is
  // never cleared: a run() after stop() returns at once.
  void run() override;
  void stop() override;
  // Works off the whole key-frame queue, one pass per key frame. A key-frame
  // index the map does not hold raises the map's range error; the key frame
  // is then lost and nothing else changes.
  void process() override;

  // The size check of a candidate from another data set: the target needs
  // 1000 points and neither cloud may hold more than twice the points of the
  // other. Logs the failure.
  bool cloud_sizes_match(std::size_t key_cloud_size, std::size_t target_size) const;
  // Whether roll, pitch and yaw (degrees) of an aligned correction stay
  // within their limits. Logs the failure.
  bool rotation_within_limits(const Eigen::Vector3d& rpy_deg) const;

  // The frame clouds of frames first .. last (inclusive), moved into the map
  // frame by poses[i] (frame-indexed), joined and reduced to one point per
  // voxel of edge leaf_size. Fewer than 25 non-empty frame clouds give an
  // empty cloud (width and height 0), as does first > last. A frame index
  // beyond poses throws std::out_of_range, as one beyond the map does.
  LoopCloud::Ptr build_submap(const PoseQueue& poses, std::uint64_t first, std::uint64_t last,
                              double leaf_size) const;

  // Whether the loop index0 -> index1 (key-frame indices into key_poses;
  // relative_pose is key frame index1 seen from index0) agrees with the
  // odometry: with distance_check, the position the loop predicts must lie
  // within the configured offsets; then a pose graph of the key poses with the
  // loop edge is solved, and every odometry edge must keep its relative pose
  // within 0.01 rad and 0.05 m. Indices outside key_poses are refused.
  bool verify_loop_by_pose_graph(const PoseQueue& key_poses, int index0, int index1, const Pose4d& relative_pose,
                                 bool distance_check) const;

  // Whether aligned_cloud (key_cloud after the registration's correction)
  // overlaps the submap: more than ratio_threshold of its points must have a
  // submap point within a squared distance of max_sq_distance, and the
  // alignment must not lose 1 % or more of the points that already matched
  // before it. An empty submap matches nothing.
  bool check_matched_points_ratio(const LoopCloud& key_cloud, const LoopCloud& aligned_cloud, const LoopCloud& submap,
                                  double ratio_threshold, double max_sq_distance) const;

  // A loop candidate of key frame `current` by position: among the earlier
  // key frames within radius of the current key pose (nearest first), the
  // first one more than skip_near_num key frames away whose direction of
  // travel does not cross the current one (with the path-angle check) is
  // taken, and no other. The submap around it, chosen by the path angle, is
  // copied into submap_out, and key_cloud (already in the map frame) is
  // registered onto it by icp_with_normals_align. Returns (candidate, the
  // registration's correction) when the registration converged, else
  // (-1, identity); submap_out is left alone when no key frame is taken.
  // key_poses holds the key poses 0 .. current, frame_poses the frame poses up
  // to the current key frame's frame.
  std::pair<int, Pose4d> search_loop_by_euclidean_distance(int current, const LoopCloud& key_cloud,
                                                           const PoseQueue& frame_poses, const PoseQueue& key_poses,
                                                           double radius, LoopCloud& submap_out) const;

  OpGlobalMap* global_map;
  std::deque<LoopKeyFrame> key_frame_queue;
  std::deque<LoopConstraint> loop_queue;
  // Every loop accepted during the object's life; read by the head-and-tail
  // search only.
  std::deque<LoopConstraint> loop_history;
  bool first_run = true;
  bool stop_requested = false;
  // Absolute time (seconds) and data set of the key frame of the last
  // accepted loop: key frames of that data set up to loop_closure_duration
  // later are not searched.
  double last_loop_closure_time = 0.0;
  std::int32_t last_loop_closure_data_index = 0;
  LcConfig lc_config;
  LoopDescriptorDb descriptor_db;
  std::mutex key_frame_queue_mutex;
  std::mutex loop_queue_mutex;
  std::mutex first_run_mutex;
  std::mutex stop_requested_mutex;

 private:
  // One pass of process() over the oldest queued key frame. rest_passes
  // counts the passes still to rest after a loop of this call.
  void process_one(int& rest_passes);
  void set_first_run(bool value);
  // Appends the loop to loop_history, then to loop_queue.
  void record_loop(const LoopConstraint& loop);
};

}  // namespace mapmerge
