// Keeps the voxel map and the pose lists in step with the pose graph: the
// rewrite of the pose lists after an optimisation, the periodic rebuild of
// the voxel map from the optimised poses, and the insertion of each scan.
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include <pcl/common/transforms.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <spdlog/spdlog.h>

#include "backend/PoseGraph.h"
#include "frontend/Estimator.h"
#include "map/MapCloud.h"
#include "run/MappingProcess.h"
#include "wembo_refine/Control_Point.h"
#include "wembo_refine/Ivox.h"

namespace {

// The rebuild takes at most 300 frames within 60 m of the newest pose, so its cost stays bounded
// however long the recording grows.
constexpr double kNearFrameRadius_m = 60.0;
constexpr int kNearFrameMax = 300;
// A nearest map point farther than this many leaf sizes from the voxel centre
// (along one axis) says nothing about the voxel: the point is added directly.
constexpr double kFarNeighbourLeaves = 1.732;

IvoxPoint centre_point(const Eigen::Matrix4d& pose) {
  IvoxPoint c;
  c.x = static_cast<float>(pose(0, 3));
  c.y = static_cast<float>(pose(1, 3));
  c.z = static_cast<float>(pose(2, 3));
  return c;
}

}  // namespace

// Copies the optimised vertices into the pose lists, records how far each live-view chunk moved,
// and rebuilds the voxel map when the interval for the raised flag has passed. An early return
// leaves the flags set, so a later call can still act on them.
void MappingProcess::reconstruct_map() {
  if (poses.empty() || !(pose_graph_dirty_flag || gnss_factor_added_flag) || !pose_graph) return;
  const Eigen::Matrix4d extrinsic = extrinsic_matrix();
  const auto vertices = pose_graph->getAllVertices();
  auto corrections = std::make_shared<std::map<int, Eigen::Matrix4d>>();

  // The preview reads the pose lists, the chunk frames and the corrections
  // under this lock, so they are rewritten under it.
  std::lock_guard<std::mutex> lock(pose_lists_mutex);
  // The chunk index advances only on a match, so live_view_chunk_frames has to be in ascending
  // frame order.
  std::size_t chunk = 0;
  const std::size_t frames = std::min(vertices.size(), poses.size());
  for (std::size_t i = 0; i < frames; ++i) {
    poses[i] = vertices[i].matrix();
    const Eigen::Matrix4d lidar = poses[i] * extrinsic;
    if (chunk < live_view_chunk_frames.size() && live_view_chunk_frames[chunk] == static_cast<int>(i)) {
      // Must run before lidar_poses[i] is overwritten below, since the correction is the new pose
      // times the inverse of the previous one. Without rotation, a move from x = 10 to x = 12
      // gives a shift of 2. Each correction is therefore relative to the poses before this call,
      // not to the first estimate.
      if (i < lidar_poses.size()) (*corrections)[static_cast<int>(chunk)] = lidar * lidar_poses[i].inverse();
      ++chunk;
    }
    if (i < lidar_poses.size()) lidar_poses[i] = lidar;
  }
  live_view_corrections.push_back(corrections);
  // Key poses are copies of frame poses, so they are refreshed only after lidar_poses is complete;
  // an index past its end keeps the old pose.
  for (std::size_t j = 0; j < key_frame_indices.size() && j < lidar_key_poses.size(); ++j) {
    const std::size_t frame = static_cast<std::size_t>(key_frame_indices[j]);
    if (frame < lidar_poses.size()) lidar_key_poses[j] = lidar_poses[frame];
  }

  // Intervals are measured in key pose time, not wall time. Each flag has its own timer; when both
  // are due, both timers advance but the map is rebuilt once.
  const double t = key_pose_times.empty() ? 0.0 : key_pose_times.back();
  bool rebuild = false;
  if (pose_graph_dirty_flag && t - last_loop_rebuild_time > params.reconstruct_ikdtree_duration) {
    last_loop_rebuild_time = t;
    rebuild = true;
  }
  if (gnss_factor_added_flag && t - last_gnss_rebuild_time > params.gps_reconstruct_ikdtree_duration) {
    last_gnss_rebuild_time = t;
    rebuild = true;
  }
  if (rebuild) {
    spdlog::info("reconstruct map");
    const std::int32_t type = product_type.load();
    // pose_lists_mutex is still held here, so the rebuild and its frame search must not lock it
    // again.
    if (type == 0 || type == 1 || type == 3) rebuild_voxel_map();
    spdlog::info("finish map reconstruction");
  }
  // Cleared even when the interval held the rebuild back; the voxel map then waits for the next
  // flagged change.
  pose_graph_dirty_flag = false;
  gnss_factor_added_flag = false;
  if (control_point) control_point->computeMarksPose(poses);
}

// Returns positions in the list searched, nearest first: frame numbers in vehicle mode, otherwise
// positions among the key frames, which the caller must map to frames.
std::vector<std::uint64_t> MappingProcess::find_near_key_frames(const Eigen::Matrix4d& pose, double radius,
                                                                int max_count) const {
  const PoseList& list = params.vehicleMode ? lidar_poses : lidar_key_poses;
  std::vector<std::uint64_t> labels;
  if (list.empty() || max_count <= 0) return labels;
  pcl::PointCloud<pcl::PointXYZL>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZL>);
  cloud->points.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    pcl::PointXYZL p;
    p.x = static_cast<float>(list[i](0, 3));
    p.y = static_cast<float>(list[i](1, 3));
    p.z = static_cast<float>(list[i](2, 3));
    p.label = static_cast<std::uint32_t>(i);
    cloud->points.push_back(p);
  }
  cloud->width = static_cast<std::uint32_t>(cloud->points.size());
  cloud->height = 1;
  // The true asks for results sorted by distance.
  pcl::KdTreeFLANN<pcl::PointXYZL> tree(true);
  tree.setInputCloud(cloud);
  pcl::PointXYZL query;
  query.x = static_cast<float>(pose(0, 3));
  query.y = static_cast<float>(pose(1, 3));
  query.z = static_cast<float>(pose(2, 3));
  std::vector<int> found;
  std::vector<float> dist2;
  tree.radiusSearch(query, radius, found, dist2, static_cast<unsigned int>(max_count));
  labels.reserve(found.size());
  for (int k : found) labels.push_back(cloud->points[static_cast<std::size_t>(k)].label);
  return labels;
}

void MappingProcess::rebuild_voxel_map() {
  const bool by_frame = params.vehicleMode;
  const PoseList& list = by_frame ? lidar_poses : lidar_key_poses;
  if (list.empty()) return;
  const std::vector<std::uint64_t> near = find_near_key_frames(list.back(), kNearFrameRadius_m, kNearFrameMax);
  if (by_frame)
    spdlog::info("lidar_poses.size(): {}", list.size());
  else
    spdlog::info("lidar_key_poses.size(): {}", list.size());
  const auto start = std::chrono::steady_clock::now();

  const std::shared_ptr<Ivox> map = estimator_instance().ivox;
  if (!map) return;
  map->reset();
  const double leaf = params.filter_size_ikdtree;
  for (const std::uint64_t k : near) {
    // Clouds are stored by frame number, while poses are looked up by list position. With
    // key_frame_indices {0, 5, 9}, k = 2 reads cloud 9 but uses list[2].
    const std::uint64_t cell = by_frame ? k : static_cast<std::uint64_t>(key_frame_indices[k]);
    const Eigen::Matrix4d& pose = list[k];
    ScanCloudPtr scan(new pcl::PointCloud<pcl::PointXYZINormal>);
    map_clouds.get(cell, *scan);
    if (scan->empty()) continue;
    ScanCloudPtr placed(new pcl::PointCloud<pcl::PointXYZINormal>);
    pcl::transformPointCloud(*scan, *placed, pose);
    ScanCloudPtr thinned(new pcl::PointCloud<pcl::PointXYZINormal>);
    voxel_filter_c.setInputCloud(placed);
    voxel_filter_c.filter(*thinned);
    IvoxPointVector kept;
    IvoxPointVector nearest;
    // Points are tested against the frames already inserted, not against their own scan, which the
    // voxel filter has just thinned. Frames nearest the newest pose go in first, so they take
    // precedence where scans overlap.
    for (const auto& p : thinned->points)
      if (!map->closest_point(p, nearest, 1, leaf)) kept.push_back(p);
    map->add_points(std::move(kept), centre_point(pose));
  }
  spdlog::debug("near frame count: {}", near.size());
  spdlog::debug("reconstruction time cost: {}",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

void MappingProcess::add_scan_to_map() {
  Estimator& est = estimator_instance();
  if (!est.ivox || !est.scan_world) return;
  const double s = params.filter_size_map;
  // A negative scan_point_count is raised to 0 before the cast, which would otherwise turn it into
  // a huge count.
  const std::size_t count =
      std::min({static_cast<std::size_t>(std::max(scan_point_count, 0)), est.scan_world->size(),
                est.nearest_points.size()});
  IvoxPointVector direct;
  IvoxPointVector add;
  for (std::size_t i = 0; i < count; ++i) {
    const IvoxPoint& p = est.scan_world->points[i];
    const IvoxPointVector& near = est.nearest_points[i];
    // Without neighbours there is nothing to compare, and a leaf size that is not positive would
    // break the division below.
    if (near.empty() || !(s > 0.0)) {
      direct.push_back(p);
      continue;
    }
    // Centre of the voxel holding p. With s = 0.5, x = 1.3 gives floor(2.6) * 0.5 + 0.25 = 1.25;
    // floor also keeps negatives right, as x = -0.1 gives -0.25.
    const Eigen::Vector3d centre(std::floor(p.x / s) * s + s / 2.0, std::floor(p.y / s) * s + s / 2.0,
                                 std::floor(p.z / s) * s + s / 2.0);
    const auto offset = [&centre](const IvoxPoint& q) -> Eigen::Vector3d {
      return (Eigen::Vector3d(q.x, q.y, q.z) - centre).cwiseAbs();
    };
    if ((offset(near.front()).array() > kFarNeighbourLeaves * s).any()) {
      direct.push_back(p);
      continue;
    }
    bool occupied = false;
    for (const IvoxPoint& q : near)
      if ((offset(q).array() < s / 2.0).all()) {
        occupied = true;
        break;
      }
    if (!occupied) add.push_back(p);
  }
  const IvoxPoint centre = centre_point(est.current_pose());
  est.ivox->add_points(std::move(add), centre);
  est.ivox->add_points(std::move(direct), centre);
}
