// The checks of a loop candidate: submap, pose-graph consistency and the
// matched-points ratio of a registration.
#include <pcl/common/transforms.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <spdlog/spdlog.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <sophus/se3.hpp>
#include <utility>
#include <vector>

#include "loop/LoopClosure.h"
#include "optimization/PoseGraphCeres.h"
#include "registration/downsample_voxel_centroid.h"

namespace mapmerge {

namespace {

// A submap made of fewer non-empty frame clouds is too thin to register on.
constexpr int kMinSubmapFrames = 25;

// An odometry edge of the verification graph may change by less than this.
constexpr double kMaxEdgeRotationChange_rad = 0.01;
constexpr double kMaxEdgeTranslationChange_m = 0.05;
constexpr double kOrthonormalTolerance = 1e-10;

// The alignment may lose less than this share of the points that matched
// before it.
constexpr double kMaxMatchedPointsDrop = 0.01;

// The positions of a frame cloud (intensity 0) with its header, layout,
// density flag and sensor pose.
LoopCloud positions_of(const MergeCloud& frame) {
  LoopCloud out;
  out.header = frame.header;
  out.points.resize(frame.size());
  for (std::size_t j = 0; j < frame.size(); ++j) {
    out.points[j].x = frame.points[j].x;
    out.points[j].y = frame.points[j].y;
    out.points[j].z = frame.points[j].z;
    out.points[j].intensity = 0.0f;
  }
  if (static_cast<std::size_t>(frame.width) * frame.height == frame.size()) {
    out.width = frame.width;
    out.height = frame.height;
  } else {
    out.width = static_cast<std::uint32_t>(frame.size());
    out.height = 1;
  }
  out.is_dense = frame.is_dense;
  out.sensor_origin_ = frame.sensor_origin_;
  out.sensor_orientation_ = frame.sensor_orientation_;
  return out;
}

Eigen::Affine3d affine_inverse(const Pose4d& pose) { return Eigen::Affine3d(pose).inverse(Eigen::Affine); }

// Number of points of cloud whose nearest submap point lies within the
// squared distance. Distances are single precision, so the bound is too: a
// neighbour exactly at the bound counts.
std::size_t count_matched(const pcl::KdTreeFLANN<pcl::PointXYZI>* tree, const LoopCloud& cloud,
                          double max_sq_distance) {
  if (tree == nullptr) return 0;
  const float bound = static_cast<float>(max_sq_distance);
  std::vector<int> index(1);
  std::vector<float> sq_distance(1);
  std::size_t matched = 0;
  for (const pcl::PointXYZI& p : cloud.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    if (tree->nearestKSearch(p, 1, index, sq_distance) > 0 && sq_distance[0] <= bound) ++matched;
  }
  return matched;
}

// Whether m is a proper rotation: finite, orthonormal and of determinant +1.
bool is_proper_rotation(const Eigen::Matrix3d& m) {
  return m.allFinite() && (m.transpose() * m - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff() < kOrthonormalTolerance &&
         m.determinant() > 0.0;
}

}  // namespace

LoopCloud::Ptr LoopClosure::build_submap(const PoseQueue& poses, std::uint64_t first, std::uint64_t last,
                                         double leaf_size) const {
  LoopCloud::Ptr submap(new LoopCloud);
  int contributing = 0;
  // Written so that last = UINT64_MAX cannot wrap the counter.
  for (std::uint64_t i = first; first <= last; ++i) {
    const Pose4d& pose = poses.at(i);
    LoopCloud frame = positions_of(global_map->get_cloud_at(i));
    if (!frame.empty()) {
      pcl::transformPointCloud(frame, frame, pose);
      *submap += frame;
      ++contributing;
    }
    if (i == last) break;
  }
  if (contributing < kMinSubmapFrames) submap->clear();
  // An empty cloud stays as it is (width and height 0).
  if (!submap->empty()) downsample_voxel_centroid(*submap, leaf_size);
  return submap;
}

bool LoopClosure::verify_loop_by_pose_graph(const PoseQueue& key_poses, int index0, int index1,
                                            const Pose4d& relative_pose, bool distance_check) const {
  const int n = static_cast<int>(key_poses.size());
  if (index0 < 0 || index0 >= n || index1 < 0 || index1 >= n) {
    spdlog::error("verify_loop_by_pose_graph: key-frame index {} or {} is outside the {} key poses; loop refused",
                  index0, index1, n);
    return false;
  }
  // Ceres stops the process on a parameter block that is not finite.
  const auto not_finite = [](const Pose4d& pose) { return !pose.allFinite(); };
  if (not_finite(relative_pose) || std::any_of(key_poses.begin(), key_poses.end(), not_finite)) {
    spdlog::error("verify_loop_by_pose_graph: a key pose or the loop's relative pose is not finite; loop refused");
    return false;
  }
  const Pose4d& candidate = key_poses[static_cast<std::size_t>(index0)];
  if (distance_check) {
    const Pose4d predicted = candidate * relative_pose;
    const Eigen::Vector3d d = candidate.block<3, 1>(0, 3) - predicted.block<3, 1>(0, 3);
    if (std::abs(d.x()) > lc_config.max_dist_in_xy_axis) {
      spdlog::debug("too big distance in x-axis: {}", d.x());
      return false;
    }
    if (std::abs(d.y()) > lc_config.max_dist_in_xy_axis) {
      spdlog::debug("too big distance in y-axis: {}", d.y());
      return false;
    }
    if (!lc_config.disable_z_axis_limit && std::abs(d.z()) > lc_config.max_dist_in_z_axis) {
      spdlog::debug("too big distance in z-axis: {}", d.z());
      return false;
    }
  }

  std::vector<Eigen::Affine3d> odometry;
  for (int j = 1; j < n; ++j)
    odometry.push_back(affine_inverse(key_poses[static_cast<std::size_t>(j - 1)]) *
                       Eigen::Affine3d(key_poses[static_cast<std::size_t>(j)]));

  PoseGraphCeres graph;
  for (const Pose4d& pose : key_poses) graph.add_pose_with_odom(pose);
  PoseVariances6 variances;
  variances << 1e-6, 1e-6, 1e-6, 1e-4, 1e-4, 1e-4;
  graph.add_between_obs(index0, index1, relative_pose, variances);
  graph.optimize();
  const PoseQueue solved = graph.get_poses();

  for (int j = 1; j < n; ++j) {
    const Eigen::Affine3d after =
        affine_inverse(solved[static_cast<std::size_t>(j - 1)]) * Eigen::Affine3d(solved[static_cast<std::size_t>(j)]);
    const Eigen::Affine3d change = odometry[static_cast<std::size_t>(j - 1)].inverse(Eigen::Affine) * after;
    // Non-finite poses (a failed solve) give no rotation to take the
    // logarithm of; such an edge cannot be shown unchanged.
    const Eigen::Matrix3d rotation =
        change.matrix().allFinite() ? Eigen::Matrix3d(change.rotation()) : Eigen::Matrix3d::Constant(NAN);
    if (!is_proper_rotation(rotation)) {
      spdlog::error("verify_loop_by_pose_graph: the change of odometry edge {} has no proper rotation; loop refused",
                    j);
      return false;
    }
    const Sophus::SE3d::Tangent log = Sophus::SE3d(rotation, change.translation()).log();
    const double u = log.head<3>().norm();
    const double w = log.tail<3>().norm();
    if (!(w < kMaxEdgeRotationChange_rad) || !(u < kMaxEdgeTranslationChange_m)) {
      spdlog::error("{0} {1}", w, u);
      return false;
    }
  }
  return true;
}

bool LoopClosure::check_matched_points_ratio(const LoopCloud& key_cloud, const LoopCloud& aligned_cloud,
                                             const LoopCloud& submap, double ratio_threshold,
                                             double max_sq_distance) const {
  // A k-d tree on an empty cloud cannot be searched: then nothing matches.
  pcl::KdTreeFLANN<pcl::PointXYZI> tree(true);
  const pcl::KdTreeFLANN<pcl::PointXYZI>* searchable = nullptr;
  if (!submap.empty()) {
    tree.setInputCloud(LoopCloud::ConstPtr(new LoopCloud(submap)));
    searchable = &tree;
  }
  const std::size_t origin_nr = count_matched(searchable, key_cloud, max_sq_distance);
  const std::size_t align_nr = count_matched(searchable, aligned_cloud, max_sq_distance);
  spdlog::info("origin_nr: {}, align_nr: {}, align.size(): {}", origin_nr, align_nr, aligned_cloud.size());
  if (align_nr == 0) return false;

  const double ratio = static_cast<double>(align_nr) / static_cast<double>(aligned_cloud.size());
  if (origin_nr == 0) {
    if (ratio > ratio_threshold) return true;
    spdlog::info("matched points ratio: {} {}", ratio, ratio_threshold);
    return false;
  }
  const bool keeps_matches =
      align_nr >= origin_nr ||
      static_cast<double>(origin_nr - align_nr) / static_cast<double>(origin_nr) < kMaxMatchedPointsDrop;
  if (keeps_matches && ratio > ratio_threshold) return true;
  spdlog::info("align_nr origin_nr: {} {}", align_nr, origin_nr);
  spdlog::info("matched points ratio: {} {}", ratio, ratio_threshold);
  return false;
}

}  // namespace mapmerge
