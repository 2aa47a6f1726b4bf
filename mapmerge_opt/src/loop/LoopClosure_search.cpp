// The search of a loop candidate by position.
#include <pcl/kdtree/kdtree_flann.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "loop/LoopClosure.h"
#include "loop/LoopIcpWithNormals.h"
#include "registration/downsample_voxel_centroid.h"

namespace mapmerge {

namespace {

// Directions closer than this (degrees) run the same way, those at least
// kOppositeFrom_deg apart run opposite ways; in between the passes cross.
constexpr double kSameDirectionBelow_deg = 35.0;
constexpr double kOppositeFrom_deg = 145.0;
// The registration thins its copies a little coarser than the submap.
constexpr double kRegistrationLeafExtra_m = 0.1;

// Angle in degrees between two directions; NaN when one has no length. The
// cosine of two parallel directions can round to just above 1 (or below -1),
// where acos has no value: it is clamped.
double path_angle_deg(const Eigen::Vector3d& e, const Eigen::Vector3d& f) {
  const double e_norm = std::sqrt(e.x() * e.x() + e.y() * e.y() + e.z() * e.z());
  const double f_norm = std::sqrt(f.x() * f.x() + f.y() * f.y() + f.z() * f.z());
  if (!(e_norm > 0.0) || !(f_norm > 0.0)) return std::numeric_limits<double>::quiet_NaN();
  const double cosine = (e.x() * f.x() + e.y() * f.y() + e.z() * f.z()) / (e_norm * f_norm);
  return std::abs(std::acos(std::clamp(cosine, -1.0, 1.0))) * 180.0 / M_PI;
}

}  // namespace

std::pair<int, Pose4d> LoopClosure::search_loop_by_euclidean_distance(int current, const LoopCloud& key_cloud,
                                                                      const PoseQueue& frame_poses,
                                                                      const PoseQueue& key_poses, double radius,
                                                                      LoopCloud& submap_out) const {
  const std::pair<int, Pose4d> none(-1, Pose4d::Identity());
  if (key_poses.empty()) return none;
  // Key frames after the current one are not known to the search: ranges end
  // at the last key pose at the latest.
  const std::int64_t last_key = static_cast<std::int64_t>(key_poses.size()) - 1;

  pcl::PointCloud<pcl::PointXYZ>::Ptr positions(new pcl::PointCloud<pcl::PointXYZ>);
  for (const Pose4d& pose : key_poses)
    positions->push_back(pcl::PointXYZ(static_cast<float>(pose(0, 3)), static_cast<float>(pose(1, 3)),
                                       static_cast<float>(pose(2, 3))));
  pcl::KdTreeFLANN<pcl::PointXYZ> tree(true);
  tree.setInputCloud(positions);
  std::vector<int> neighbours;
  std::vector<float> sq_distances;
  tree.radiusSearch(positions->back(), radius, neighbours, sq_distances, 0);

  const std::int64_t l = lc_config.near_key_frame_num;
  const std::int64_t c = current;
  const auto position = [&key_poses, last_key](std::int64_t i) -> Eigen::Vector3d {
    return key_poses[static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, last_key))].block<3, 1>(0, 3);
  };
  const std::int64_t first_c =
      static_cast<std::int64_t>(global_map->get_first_key_of_data(global_map->get_key_data_index_at(current)));

  for (const int neighbour : neighbours) {
    const std::int64_t k = neighbour;
    if (std::abs(c - k) <= lc_config.descriptor_config.skip_near_num) continue;
    const int data = global_map->get_key_data_index_at(static_cast<std::uint64_t>(k));
    const std::int64_t first_k = static_cast<std::int64_t>(global_map->get_first_key_of_data(data));
    const std::int64_t last_of_data = static_cast<std::int64_t>(global_map->get_last_key_of_data(data));
    const std::int64_t last_k = std::min(last_of_data, last_key);
    // The ranges are signed: k - l may lie before the first key frame.
    const Eigen::Vector3d f = position(std::min(last_k, k + l)) - position(std::max(first_k, k - l));
    const Eigen::Vector3d e = position(c) - position(std::max(first_c, c - l));
    const double angle = path_angle_deg(e, f);
    // NaN (a direction without length) fails both comparisons: not skipped.
    if (lc_config.loop_closure_path_angle_check && angle > kSameDirectionBelow_deg && angle < kOppositeFrom_deg)
      continue;

    const double ds_size = lc_config.descriptor_config.ds_size;
    LoopCloud source(key_cloud);
    downsample_voxel_centroid(source, ds_size);
    spdlog::debug("path angle: {}", angle);
    std::int64_t start = std::max(first_k, k - l);
    std::int64_t end = std::min(last_k, k + l);
    if (angle < kSameDirectionBelow_deg) {
      start = std::max(first_k, k - 2 * l);
      end = std::min(last_k, k);
    } else if (angle < kOppositeFrom_deg) {
      start = std::max(first_k, k);
      end = std::min(last_k, k + 2 * l);
    }
    const int start_frame = global_map->get_key_index_at(static_cast<std::uint64_t>(start));
    const int end_frame = global_map->get_key_index_at(static_cast<std::uint64_t>(end));
    spdlog::debug("pre_start_key_id: {}, pre_end_key_id: {}", first_k, last_of_data);
    const LoopCloud::Ptr submap = build_submap(frame_poses, static_cast<std::uint64_t>(start_frame),
                                               static_cast<std::uint64_t>(end_frame), ds_size);
    submap_out = *submap;
    const std::pair<bool, Pose4d> registered =
        icp_with_normals_align(source, *submap, ds_size + kRegistrationLeafExtra_m);
    if (!registered.first) return none;
    return {neighbour, registered.second};
  }
  return none;
}

}  // namespace mapmerge
