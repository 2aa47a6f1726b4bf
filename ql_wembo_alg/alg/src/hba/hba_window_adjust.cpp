#include "hba/hba_window_adjust.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "wembo_refine/hba_voxel_octree.h"
#include "map/MapCloud.h"
#include "map/downsample_voxel_centroid.h"

namespace {

constexpr double kConvergenceRatio = 0.05;
constexpr double kMergedVoxelSize = 0.05;
constexpr double kSmallestDownsampleSize = 0.01;

using Clock = std::chrono::steady_clock;

// Seconds spent in the phases of a worker's windows.
struct PhaseTimes {
  double load = 0.0;
  double downsample = 0.0;
  double cut = 0.0;    // sorting the scans into the voxel map
  double recut = 0.0;  // resolving the octrees and collecting the planes
  double solve = 0.0;  // outlier rejection and optimisation
  double save = 0.0;   // merging the window cloud
  double total = 0.0;
};

class Stopwatch {
 public:
  // Adds the time since the last call (or construction) to `phase`.
  void lap(double& phase) {
    const auto now = Clock::now();
    phase += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }

 private:
  Clock::time_point last_ = Clock::now();
};

using CloudPtr = std::shared_ptr<HbaCloud>;

// A new point (fourth coordinate 1, other fields 0) at the point's x, y and z.
pcl::PointXYZINormal xyz_only(const pcl::PointXYZINormal& p) {
  pcl::PointXYZINormal q;
  q.x = p.x;
  q.y = p.y;
  q.z = p.z;
  return q;
}

// A cloud with one point per point of the map cell, carrying its x, y and z
// (the other fields keep the point type's defaults).
CloudPtr cell_cloud(std::uint64_t cell) {
  const MapCloud::CloudType scan = map_clouds.at(cell);
  auto cloud = std::make_shared<HbaCloud>();
  cloud->reserve(scan.size());
  for (const auto& p : scan.points)
    cloud->push_back(xyz_only(p));
  return cloud;
}

// Adjusts the window of W layer poses from `first` (window index w). `next`
// is null for the top layer.
void adjust_window(HBA_LAYER& layer, HBA_LAYER* next, int w, int first, int W, PhaseTimes& times) {
  Stopwatch watch;
  const bool top = next == nullptr;
  std::vector<HBA_POSE> poses(static_cast<std::size_t>(W));
  for (int j = 0; j < W; ++j) {
    const LAYER_POSE& pose = layer.pose_vec[static_cast<std::size_t>(first + j)];
    poses[j].rotation = pose.rotation.toRotationMatrix();
    poses[j].position = pose.translation;
  }
  std::vector<CloudPtr> src(static_cast<std::size_t>(W));
  std::vector<CloudPtr> raw;
  if (layer.layer_num > 1) {
    for (int j = 0; j < W; ++j) {
      const CloudPtr& kept = layer.key_clouds[static_cast<std::size_t>(first + j)];
      src[j] = kept ? std::make_shared<HbaCloud>(*kept) : std::make_shared<HbaCloud>();
    }
  } else {
    raw.resize(static_cast<std::size_t>(W));
  }
  watch.lap(times.load);

  const HBA_DIMS dims{W, 6 * W, 15 * W};
  const float limit = hba_plane_ratio_limit(layer, top);
  double residual_prev = 0.0;
  double residual = 0.0;
  std::uint64_t working_set = 0;
  for (int it = 0; it < layer.max_iter; ++it) {
    if (layer.layer_num == 1) {
      for (int j = 0; j < W; ++j) {
        if (it == 0)
          raw[j] = cell_cloud(static_cast<std::uint64_t>(first + j));
        src[j] = std::make_shared<HbaCloud>(*raw[j]);
      }
      watch.lap(times.load);
    }
    if (top)
      std::printf("---------------------\nIteration %d\n", it);

    VOXEL_MAP map(8);
    map.max_load_factor(1.0f);
    for (int j = 0; j < W; ++j) {
      if (layer.downsample_size > 0)
        voxel_downsample(*src[j], layer.downsample_size);
      watch.lap(times.downsample);
      insert_scan_into_voxels(map, *src[j], Eigen::Quaterniond(poses[j].rotation), poses[j].position, j,
                              layer.voxel_size, W, limit);
      watch.lap(times.cut);
    }
    for (auto& entry : map)
      entry.second->resolve();
    PLANE_VOXEL_LIST list(W);
    for (auto& entry : map)
      entry.second->collect_planes(list);
    watch.lap(times.recut);

    reject_outlier_voxels(dims, poses, list, layer.reject_ratio);
    std::vector<HessianDiagonal> summaries;
    optimize_window_poses(dims, poses, list, residual, summaries, working_set);
    watch.lap(times.solve);
    map.clear();

    const double change = std::fabs(residual_prev - residual);
    if (top)
      std::printf("Residual absolute: %f | percentage: %f\n", change, change / std::fabs(residual));
    if (hba_window_converged(it, residual_prev, residual, layer.max_iter)) {
      const std::size_t base = top ? 0 : static_cast<std::size_t>(HBA_LAYER::kWindowPairs) * w;
      for (std::size_t k = 0; k < summaries.size() && base + k < layer.hessians.size(); ++k)
        layer.hessians[base + k] = summaries[k];
      break;
    }
    residual_prev = residual;
  }

  if (top) {
    for (int j = 0; j < W; ++j) {
      LAYER_POSE& pose = layer.pose_vec[static_cast<std::size_t>(j)];
      pose.rotation = Eigen::Quaterniond(poses[j].rotation);
      pose.translation = poses[j].position;
    }
    watch.lap(times.save);
    return;
  }

  // The merged cloud in the frame of the window's first (adjusted) pose.
  auto key = std::make_shared<HbaCloud>();
  HbaCloud moved;
  const Eigen::Matrix3d R0t = poses[0].rotation.transpose();
  for (int j = 0; j < W; ++j) {
    const Eigen::Quaterniond q_rel(R0t * poses[j].rotation);
    const Eigen::Vector3d t_rel = R0t * (poses[j].position - poses[0].position);
    transform_cloud_qt(*src[j], moved, t_rel, q_rel);
    for (const auto& p : moved.points)
      key->push_back(xyz_only(p));
  }
  voxel_downsample(*key, kMergedVoxelSize);
  if (static_cast<std::size_t>(w) < next->key_clouds.size())
    next->key_clouds[static_cast<std::size_t>(w)] = std::move(key);
  watch.lap(times.save);
}

double percent(double part, double total) { return total > 0 ? 100.0 * part / total : 0.0; }

}  // namespace

void voxel_downsample(HbaCloud& cloud, double voxel_size) {
  if (voxel_size < kSmallestDownsampleSize)
    return;
  downsample_voxel_centroid(cloud, voxel_size);
  // The means replace the points: only x, y and z carry over.
  for (auto& p : cloud.points)
    p = xyz_only(p);
}

void transform_cloud_qt(const HbaCloud& source, HbaCloud& target, const Eigen::Vector3d& t,
                        const Eigen::Quaterniond& q) {
  const std::size_t n = source.points.size();
  target.points.resize(n);
  target.width = static_cast<std::uint32_t>(n);
  target.height = 1;
  const Eigen::Vector3d u(q.x(), q.y(), q.z());
  for (std::size_t k = 0; k < n; ++k) {
    const auto& s = source.points[k];
    const Eigen::Vector3d p(s.x, s.y, s.z);
    const Eigen::Vector3d r = 2.0 * u.cross(p);
    const Eigen::Vector3d moved = p + q.w() * r + u.cross(r) + t;
    auto& d = target.points[k];
    d.x = static_cast<float>(moved.x());
    d.y = static_cast<float>(moved.y());
    d.z = static_cast<float>(moved.z());
  }
}

void reject_outlier_voxels(const HBA_DIMS& /*dims*/, const std::vector<HBA_POSE>& poses, PLANE_VOXEL_LIST& list,
                           double ratio) {
  std::vector<double> residuals = list.residuals(poses);
  std::sort(residuals.begin(), residuals.end());
  const double n = static_cast<double>(residuals.size());
  const double position = std::floor((1.0 - ratio) * n) - 1.0;
  const double count = std::floor(ratio * n);
  // With fewer than two voxels (or an odd ratio) there is no such residual.
  // With a count of 0 the walk would still drop every voxel at or above the
  // threshold up to the first one below it (with two voxels: both).
  if (!(position >= 0.0 && position < n) || !(count >= 1.0))
    return;
  const double threshold = residuals[static_cast<std::size_t>(position)];
  list.remove_outliers(poses, threshold, count);
}

bool hba_window_converged(int it, double residual_prev, double residual, int max_iter) {
  if (it >= max_iter - 1)
    return true;
  // 0/0 gives NaN, which compares false.
  return it > 0 && std::fabs(residual_prev - residual) / std::fabs(residual) < kConvergenceRatio;
}

float hba_plane_ratio_limit(const HBA_LAYER& layer, bool top_layer) {
  return static_cast<float>(top_layer ? 2.0 * layer.eigen_ratio : layer.eigen_ratio);
}

void hba_part_worker(HBA_LAYER& layer, int t, HBA_LAYER& next) {
  PhaseTimes times;
  for (int w = t * layer.part_length; w < (t + 1) * layer.part_length; ++w)
    adjust_window(layer, &next, w, HBA_LAYER::kWindowStride * w, HBA_LAYER::kWindowSize, times);
}

void hba_tail_worker(HBA_LAYER& layer, int t, HBA_LAYER& next) {
  PhaseTimes times;
  const auto start = Clock::now();
  const int first = t * layer.part_length;
  for (int w = first; w < first + layer.left_gap_num; ++w) {
    std::printf("parallel computing %d\n", w);
    adjust_window(layer, &next, w, HBA_LAYER::kWindowStride * w, HBA_LAYER::kWindowSize, times);
  }
  if (layer.tail > 0) {
    const int m = first + layer.left_gap_num;
    adjust_window(layer, &next, m, HBA_LAYER::kWindowStride * m, layer.last_win_size, times);
  }
  times.total = std::chrono::duration<double>(Clock::now() - start).count();
  const double T = times.total;
  std::printf("total time: %.2fs\n", T);
  // Scans are not undistorted here; that phase always reports 0.
  std::printf(
      "load pcd %.2fs %.2f%% | undistort pcd %.2fs %.2f%% | downsample %.2fs %.2f%% | cut voxel %.2fs %.2f%% | "
      "recut %.2fs %.2f%% | trans %.2fs %.2f%% | solve %.2fs %.2f%% | save pcd %.2fs %.2f%%\n",
      times.load, percent(times.load, T), 0.0, 0.0, times.downsample, percent(times.downsample, T), times.cut,
      percent(times.cut, T), times.recut, percent(times.recut, T), 0.0, 0.0, times.solve, percent(times.solve, T),
      times.save, percent(times.save, T));
}

void adjust_top_layer(HBA_LAYER& layer) {
  PhaseTimes times;
  adjust_window(layer, nullptr, 0, 0, layer.pose_size, times);
  std::printf("Downsample: %f, Cut: %f, Recut: %f, Tras: %f, Sol: %f\n", times.downsample, times.cut, times.recut,
              times.save, times.solve);
}
