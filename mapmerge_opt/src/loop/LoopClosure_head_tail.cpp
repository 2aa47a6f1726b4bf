// The loop between the head (first key frames) and the tail (last key frames)
// of the whole global map.
#include <pcl/common/transforms.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <spdlog/spdlog.h>

#include <Eigen/Geometry>
#include <array>
#include <cmath>

#include "loop/LoopClosure.h"
#include "registration/downsample_voxel_centroid.h"
#include "registration/normal_icp.h"
#include "registration/point2plane_icp.h"

namespace mapmerge {

namespace {

// Turns about the vertical tried by the sweep, in this order. The values are
// used as radians, as they always have been.
constexpr std::array<double, 3> kTrialAngles = {0.0, -15.0, 15.0};
// The sweep thins its copies a little coarser than the submaps.
constexpr double kSweepLeafExtra_m = 0.1;
// An aligned tail point matches when a head point lies within 0.1 m.
constexpr double kSweepMatchedSqDistance = 0.01;

}  // namespace

std::int32_t count_matched_points(const LoopNormalCloud& source, const LoopNormalCloud& target,
                                  double max_sq_distance) {
  if (target.empty()) return 0;
  pcl::KdTreeFLANN<pcl::PointXYZINormal> tree;
  tree.setInputCloud(LoopNormalCloud::ConstPtr(new LoopNormalCloud(target)));
  const float bound = static_cast<float>(max_sq_distance);
  std::vector<int> index(1);
  std::vector<float> sq_distance(1);
  std::int32_t matched = 0;
  for (const auto& p : source.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    if (tree.nearestKSearch(p, 1, index, sq_distance) > 0 && sq_distance[0] <= bound) ++matched;
  }
  return matched;
}

int best_head_tail_trial(const std::vector<std::int32_t>& scores) {
  int best = -1;
  std::int32_t best_score = 0;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (scores[i] > best_score) {
      best_score = scores[i];
      best = static_cast<int>(i);
    }
  }
  return best;
}

void LoopClosure::detect_head_tail_loop() {
  spdlog::debug("Detect loop closure at head and tail...");
  const PoseQueue frame_poses = global_map->get_poses();
  const PoseQueue key_poses = global_map->get_key_poses();
  const std::int64_t l = 2 * static_cast<std::int64_t>(lc_config.near_key_frame_num);
  const std::int64_t w = static_cast<std::int64_t>(key_poses.size()) - 1;
  if (w < l || w < 0) return;

  // A stored loop from within the head to within the tail already closes
  // the map. Both sides are key-frame indices.
  for (const LoopConstraint& loop : loop_history) {
    if (static_cast<std::int64_t>(loop.index0) < l && static_cast<std::int64_t>(loop.index1) > w - l) return;
  }
  const std::uint64_t head_end = static_cast<std::uint64_t>(global_map->get_key_index_at(static_cast<std::uint64_t>(l)));
  const std::uint64_t tail_start =
      static_cast<std::uint64_t>(global_map->get_key_index_at(static_cast<std::uint64_t>(w - l)));
  const std::uint64_t last_key = static_cast<std::uint64_t>(w);

  const double ds_size = lc_config.descriptor_config.ds_size;
  const LoopCloud::Ptr tail =
      build_submap(frame_poses, tail_start, static_cast<std::uint64_t>(global_map->get_key_index_at(last_key)), ds_size);
  const LoopCloud::Ptr head =
      build_submap(frame_poses, static_cast<std::uint64_t>(global_map->get_key_index_at(0)), head_end, ds_size);
  const Pose4d& head_pose = key_poses.front();
  const Pose4d& tail_pose = key_poses[last_key];

  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  Eigen::Matrix3d r = Eigen::Matrix3d::Identity();

  // Descriptor attempt. Head and tail both get frame id 0 in a database of
  // their own, so the candidate selection (which skips near frame ids) finds
  // nothing; a candidate would carry its correction into the checks below.
  LoopDescriptorDb db(lc_config.descriptor_config);
  std::vector<LoopDescriptor> head_descriptors, tail_descriptors;
  db.extract_descriptors(head, head_descriptors);
  db.add_descriptors(head_descriptors);
  db.extract_descriptors(tail, tail_descriptors);
  LoopSearchResult found(-1, 0.0);
  RelativePose relative(t, r);
  std::vector<LoopDescriptorPair> pairs;
  db.search_loop(tail_descriptors, KeyFramePoses{head_pose, tail_pose}, found, relative, pairs);

  if (found.first >= 0) {
    spdlog::debug("Detect loop by STD: {0}-{1}, with score: {2}", w, 0, found.second);
    t = relative.first;
    r = relative.second;
  } else {
    // Sweep: the tail is first shifted onto the head's start, then turned by
    // each trial angle and registered onto the head.
    Eigen::Affine3d x = Eigen::Affine3d::Identity();
    x.translation() = head_pose.block<3, 1>(0, 3) - tail_pose.block<3, 1>(0, 3);
    LoopCloud tail_copy(*tail), head_copy(*head);
    downsample_voxel_centroid(tail_copy, ds_size + kSweepLeafExtra_m);
    downsample_voxel_centroid(head_copy, ds_size + kSweepLeafExtra_m);
    const LoopNormalCloud::Ptr head_n = loop_icp::with_normals(head_copy);
    LoopNormalCloud::Ptr tail_n = loop_icp::with_normals(tail_copy);
    pcl::transformPointCloudWithNormals(*tail_n, *tail_n, x.matrix());

    loop_icp::IcpSettings settings;
    settings.max_correspondence_distance = 3.0;
    settings.max_iterations = 50;
    settings.transformation_epsilon = 1e-4;
    settings.reciprocal = false;
    std::vector<std::int32_t> scores;
    std::vector<Eigen::Affine3d> transforms;
    for (const double angle : kTrialAngles) {
      const Eigen::Affine3d z(Eigen::Quaterniond(std::cos(angle / 2.0), 0.0, 0.0, std::sin(angle / 2.0)));
      LoopNormalCloud::Ptr trial(new LoopNormalCloud);
      pcl::transformPointCloudWithNormals(*tail_n, *trial, z.matrix());
      const loop_icp::IcpResult icp = loop_icp::register_with_normals(trial, head_n, settings);
      if (icp.converged && icp.aligned) {
        transforms.push_back(Eigen::Affine3d(icp.transform) * z * x);
        scores.push_back(count_matched_points(*icp.aligned, *head_n, kSweepMatchedSqDistance));
      } else {
        transforms.push_back(Eigen::Affine3d::Identity());
        scores.push_back(0);
      }
    }
    const int best = best_head_tail_trial(scores);
    if (best < 0) return;
    t = transforms[static_cast<std::size_t>(best)].translation();
    r = transforms[static_cast<std::size_t>(best)].linear();
    spdlog::debug("search loop by Euclidean distance: {0}-{1}", w, 0);
  }

  Eigen::Affine3d u = Eigen::Affine3d::Identity();
  u.linear() = r;
  u.translation() = t;
  const Pose4d head_inverse = Eigen::Affine3d(head_pose).inverse(Eigen::Isometry).matrix();
  const Pose4d proposed = head_inverse * u.matrix() * tail_pose;
  if (!verify_loop_by_pose_graph(key_poses, 0, static_cast<int>(w), proposed, false)) {
    spdlog::debug("not a loop");
    return;
  }
  const Pose4d v = point2plane_icp_align(*tail, *head, u).matrix();
  spdlog::debug("add loop observations...");
  record_loop(LoopConstraint{0, last_key, head_inverse * v * tail_pose});
}

}  // namespace mapmerge
