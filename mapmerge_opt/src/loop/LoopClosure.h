#pragma once
// Loop closure across the data sets of the merged global map. For now the
// search of a candidate by position and the checks a candidate goes through
// before it becomes a loop constraint: the submap around a key frame, the
// consistency of a proposed relative pose with the odometry of the whole map,
// and the overlap of a registration with the submap. Everything runs on the
// caller's thread.
#include "loop/LcConfig.h"
#include "map/OpGlobalMap.h"

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <cstdint>
#include <utility>

namespace mapmerge {

using LoopCloud = pcl::PointCloud<pcl::PointXYZI>;

class LoopClosure {
 public:
  // global_map is not owned and must outlive the object; it is only read.
  LoopClosure(OpGlobalMap* global_map, LcConfig lc_config);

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
  // The loop-closure engine adds its key-frame, loop and history queues, its
  // flags and last-loop record here, in that order.
  LcConfig lc_config;
  // The engine adds descriptor_db here (a LoopDescriptorDb built from
  // lc_config.descriptor_config) with the mutexes after it.
};

}  // namespace mapmerge
