// Plane voxels of a key frame and the corner points found along plane borders.
#include "wembo_refine/DescriptorVoxel.h"

#include <algorithm>
#include <cmath>
#include <execution>

#include <Eigen/Eigenvalues>
#include <pcl/kdtree/kdtree_flann.h>

#include "wembo_refine/LoopDescriptorDb.h"

namespace {

// Largest magnitude of a voxel coordinate that still converts to a 64-bit
// index (just below 2^63).
constexpr double kMaxVoxelCoordinate = 9.2e18;

// A non-plane voxel starts a projection only with more points than this.
constexpr std::size_t kMinProjectingPoints = 10;
// Normals closer than this (either sign) count as one projection direction.
constexpr double kSameProjectionNormal = 0.5;
// Fewer points than this near a plane give it no corners.
constexpr std::size_t kMinPlanePoints = 6;
// Corners are the densest cell of each block of kBlock x kBlock grid cells.
constexpr int kBlock = 5;
// The grid bounds always take in -kGridReach..kGridReach on both axes.
constexpr double kGridReach = 10.0;

// For unit vectors the norm is the chord between them, so 0.5 means roughly 29 degrees. Both signs
// are tried because a fitted normal may point to either side of its plane.
bool normals_agree(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double threshold) {
  return (a - b).norm() < threshold || (a + b).norm() < threshold;
}

VoxelKey offset_key(const VoxelKey& key, std::int64_t dx, std::int64_t dy, std::int64_t dz) {
  return VoxelKey{key.x + dx, key.y + dy, key.z + dz};
}

}  // namespace

// Faces 0 to 2 step up along x, y and z, faces 3 to 5 step down. Face 4, for example, gives step
// -1 and axis 1, the cell below in y.
VoxelKey DescriptorVoxel::neighbour_key(const VoxelKey& key, int face) {
  const std::int64_t step = face < 3 ? 1 : -1;
  const int axis = face % 3;
  return offset_key(key, axis == 0 ? step : 0, axis == 1 ? step : 0, axis == 2 ? step : 0);
}

// The smallest eigenvalue of the covariance is the mean squared distance of the points from the
// best plane, so plane_detection_thre is a squared length. The plane fields are written only when
// the test passes.
void DescriptorVoxel::fit_plane() {
  if (points.empty()) return;
  const double n = static_cast<double>(points.size());
  Eigen::Vector3d c = Eigen::Vector3d::Zero();
  for (const auto& p : points) c += p;
  c /= n;
  // Covariance about the mean, summed after centring so that a scene far from
  // the origin keeps its precision.
  Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
  for (const auto& p : points) {
    const Eigen::Vector3d d = p - c;
    cov += d * d.transpose();
  }
  cov /= n;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(cov);
  if (solver.info() != Eigen::Success) return;
  // Eigenvalues come in increasing order.
  if (solver.eigenvalues()(0) < plane_detection_thre) {
    is_plane = true;
    plane_center = c;
    plane_normal = solver.eigenvectors().col(0).normalized();
  }
}

// The pointer is to a voxel owned by its entry through a unique_ptr, so it survives growth of
// entries_ but not clear().
DescriptorVoxel* DescriptorVoxelMap::find(const VoxelKey& key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : entries_[it->second].voxel.get();
}

DescriptorVoxel& DescriptorVoxelMap::find_or_create(const VoxelKey& key, double plane_detection_thre) {
  // The current size is the slot a new entry will take. If the key already exists, emplace changes
  // nothing and yields the old slot, so index and entry stay paired.
  const auto inserted = index_.emplace(key, entries_.size());
  if (inserted.second) entries_.push_back(Entry{key, std::make_unique<DescriptorVoxel>(plane_detection_thre)});
  return *entries_[inserted.first->second].voxel;
}

void DescriptorVoxelMap::clear() {
  index_.clear();
  entries_.clear();
}

// Points are sorted into cubic cells first and planes fitted afterwards, since a fit needs all
// points of its voxel. A null cloud leaves the map as it was.
void LoopDescriptorDb::init_voxel_map(const InputCloud::ConstPtr& cloud, DescriptorVoxelMap& voxels) const {
  if (!cloud) return;
  for (const auto& pt : cloud->points) {
    const Eigen::Vector3d p(pt.x, pt.y, pt.z);
    std::int64_t index[3];
    bool usable = true;
    for (int axis = 0; axis < 3 && usable; ++axis) {
      double v = p[axis] / config_.voxel_size;
      // The cast truncates toward zero, so without this shift -0.2 and 0.2 would share cell 0.
      // With it -0.2 becomes -1.2 and lands in cell -1.
      if (v < 0) v -= 1.0;
      // NaN, infinite or huge coordinates must be caught before the cast, which is undefined for
      // values outside the integer's range. One bad axis drops the point.
      usable = std::isfinite(v) && std::abs(v) < kMaxVoxelCoordinate;
      if (usable) index[axis] = static_cast<std::int64_t>(v);
    }
    if (!usable) continue;
    voxels.find_or_create(VoxelKey{index[0], index[1], index[2]}, config_.plane_detection_thre).points.push_back(p);
  }
  const auto& entries = voxels.entries();
  const std::size_t least = static_cast<std::size_t>(std::max(config_.voxel_init_num, 0));
  // Each task changes only its own voxel and nothing is added to the map meanwhile, so the fits
  // need no lock.
  std::for_each(std::execution::par, entries.begin(), entries.end(), [least](const DescriptorVoxelMap::Entry& e) {
    if (e.voxel->points.size() > least) e.voxel->fit_plane();
  });
}

// Works outward from plane voxels and settles both sides of a shared face at once. Afterwards a
// plane voxel links to coplanar neighbours, and a non-plane voxel links to the planes that touch
// it, which is where extract_corners starts.
void LoopDescriptorDb::connect_voxels(DescriptorVoxelMap& voxels) const {
  for (const auto& entry : voxels.entries()) {
    DescriptorVoxel& v = *entry.voxel;
    if (!v.is_plane) continue;
    for (int i = 0; i < DescriptorVoxel::kFaces; ++i) {
      DescriptorVoxel* n = voxels.find(DescriptorVoxel::neighbour_key(entry.key, i));
      if (!n) {
        v.face_visited[i] = true;
        v.face_connected[i] = false;
        continue;
      }
      // The neighbour was a plane handled earlier and has already filled in this side.
      if (v.face_visited[i]) continue;
      const int j = DescriptorVoxel::opposite_face(i);
      v.face_visited[i] = true;
      n->face_visited[j] = true;
      if (n->is_plane) {
        const bool coplanar = normals_agree(v.plane_normal, n->plane_normal, config_.plane_merge_normal_thre);
        v.face_connected[i] = n->face_connected[j] = coplanar;
        if (coplanar) {
          v.face_link[i] = n;
          n->face_link[j] = &v;
        }
      } else {
        // The link is one-sided on purpose of the later test: the plane's own flags count only
        // coplanar neighbours, while the non-plane voxel can still find the plane.
        v.face_connected[i] = false;
        n->face_connected[j] = true;
        n->face_link[j] = &v;
      }
    }
  }
}

// Starts from non-plane voxels bordering a plane, projects the points around them onto it, and
// then thins the corners of all planes together. Needs the links made by connect_voxels.
void LoopDescriptorDb::extract_corners(DescriptorVoxelMap& voxels, FeatureCloud& corners) const {
  FeatureCloud candidates;
  FeatureCloud plane_corners;
  std::vector<Eigen::Vector3d> near_points;
  for (const auto& entry : voxels.entries()) {
    DescriptorVoxel& v = *entry.voxel;
    if (v.is_plane) continue;
    for (int i = 0; i < DescriptorVoxel::kFaces; ++i) {
      const DescriptorVoxel* plane = v.face_connected[i] ? v.face_link[i] : nullptr;
      if (!plane) continue;
      // Only planes larger than one voxel have borders worth describing.
      bool extended = false;
      for (int j = 0; j < DescriptorVoxel::kFaces; ++j) extended |= plane->face_visited[j] && plane->face_connected[j];
      if (!extended || v.points.size() <= kMinProjectingPoints) continue;

      const Eigen::Vector3d& normal = plane->plane_normal;
      near_points.clear();
      for (std::int64_t dx = -1; dx <= 1; ++dx)
        for (std::int64_t dy = -1; dy <= 1; ++dy)
          for (std::int64_t dz = -1; dz <= 1; ++dz) {
            DescriptorVoxel* n = voxels.find(offset_key(entry.key, dx, dy, dz));
            if (!n || n->is_plane) continue;
            // A voxel's points are used once per projection direction. Otherwise adjacent voxels
            // along the same wall would gather the same points again and yield repeated corners.
            if (n->projected &&
                std::any_of(n->projection_normals.begin(), n->projection_normals.end(),
                            [&](const Eigen::Vector3d& m) { return normals_agree(normal, m, kSameProjectionNormal); }))
              continue;
            near_points.insert(near_points.end(), n->points.begin(), n->points.end());
            n->projected = true;
            n->projection_normals.push_back(normal);
          }
      extract_plane_corners(plane->plane_center, normal, near_points, plane_corners);
      candidates.insert(candidates.end(), plane_corners.begin(), plane_corners.end());
    }
  }
  if (!candidates.empty()) suppress_non_maxima(candidates);

  // A negative limit counts as zero and keeps nothing. With fewer candidates than the limit they
  // stay in voxel order, unsorted.
  const std::size_t keep = static_cast<std::size_t>(std::max(config_.maximum_corner_num, 0));
  if (candidates.size() >= keep) {
    // Intensity holds the cell's point count, so the densest corners survive the cut. Stability
    // keeps equal counts in their earlier order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const pcl::PointXYZINormal& a, const pcl::PointXYZINormal& b) {
                       return a.intensity > b.intensity;
                     });
    candidates.resize(keep);
  }
  corners.clear();
  corners.insert(corners.end(), candidates.begin(), candidates.end());
}

// Turns the points near a plane into a 2-D histogram on that plane and emits the densest cell of
// each block, with its count as intensity. The output is cleared first, so an early return means
// no corners.
void LoopDescriptorDb::extract_plane_corners(const Eigen::Vector3d& center, const Eigen::Vector3d& normal,
                                             const std::vector<Eigen::Vector3d>& points, FeatureCloud& corners) const {
  corners.clear();
  const double r = config_.proj_image_resolution;
  const double a = normal.x(), b = normal.y(), c = normal.z();
  const double d = -normal.dot(center);

  // Two in-plane axes.
  Eigen::Vector3d x_axis(1, 1, 0);
  // Solves normal · x_axis = 0 with x and y set to 1, dividing by a nonzero component. A normal of
  // (0, 0, 1) gives (1, 1, 0); a normal along x falls through to (0, 1, 0).
  if (c != 0) {
    x_axis.z() = -(a + b) / c;
  } else if (b != 0) {
    x_axis.y() = -a / b;
  } else {
    x_axis = Eigen::Vector3d(0, 1, 0);
  }
  if (x_axis.norm() > 0) x_axis.normalize();
  Eigen::Vector3d y_axis = normal.cross(x_axis);
  if (y_axis.norm() > 0) y_axis.normalize();

  // Plane coordinates of the points within the distance band.
  const double norm2 = normal.squaredNorm();
  std::vector<Eigen::Vector2d> uv;
  for (const auto& q : points) {
    const double signed_dist = normal.dot(q) + d;
    const double dist = std::abs(signed_dist);
    if (dist < config_.proj_dis_min || dist > config_.proj_dis_max) continue;
    // Dividing by the squared length keeps the projection right even for a normal that is not of
    // unit length.
    const Eigen::Vector3d on_plane = q - (signed_dist / norm2) * normal;
    // The first coordinate runs along y_axis and the second along x_axis; the way back to 3-D
    // below must use the same order.
    uv.emplace_back(y_axis.dot(on_plane - center), x_axis.dot(on_plane - center));
  }
  // The second test also rejects a NaN resolution, before r is used as a divisor.
  if (uv.size() < kMinPlanePoints || !(r > 0)) return;

  // Starting the minimum high and the maximum low lets the points pull the bounds in: points with
  // u from 1 to 3 give 1 and 3.
  double u_min = kGridReach, u_max = -kGridReach, v_min = kGridReach, v_max = -kGridReach;
  for (const auto& p : uv) {
    u_min = std::min(u_min, p.x());
    u_max = std::max(u_max, p.x());
    v_min = std::min(v_min, p.y());
    v_max = std::max(v_max, p.y());
  }
  // The added cells keep the largest coordinate inside the grid. A span of 2 at r = 0.5 gives 9
  // columns, and the farthest point falls in column 4.
  const int nu = static_cast<int>(std::floor((u_max - u_min) / r + kBlock));
  const int nv = static_cast<int>(std::floor((v_max - v_min) / r + kBlock));
  struct Cell {
    int count = 0;
    double u_sum = 0;
    double v_sum = 0;
  };
  std::vector<Cell> grid(static_cast<std::size_t>(nu) * static_cast<std::size_t>(nv));
  const auto cell = [&](int col, int row) -> Cell& { return grid[static_cast<std::size_t>(col) * nv + row]; };
  for (const auto& p : uv) {
    const int col = static_cast<int>((p.x() - u_min) / r);
    const int row = static_cast<int>((p.y() - v_min) / r);
    if (col < 0 || col >= nu || row < 0 || row >= nv) continue;
    Cell& target = cell(col, row);
    ++target.count;
    // Summing the coordinates lets the corner sit at the mean of the cell's points instead of at
    // the cell's centre.
    target.u_sum += p.x();
    target.v_sum += p.y();
  }

  const int blocks_u = static_cast<int>(std::floor((u_max - u_min) / (kBlock * r) + 1));
  const int blocks_v = static_cast<int>(std::floor((v_max - v_min) / (kBlock * r) + 1));
  for (int bu = 0; bu < blocks_u; ++bu) {
    for (int bv = 0; bv < blocks_v; ++bv) {
      // Stays null when the block is empty. On equal counts the first cell scanned wins.
      const Cell* best = nullptr;
      int best_count = 0;
      for (int col = kBlock * bu; col < std::min(kBlock * bu + kBlock, nu); ++col)
        for (int row = kBlock * bv; row < std::min(kBlock * bv + kBlock, nv); ++row)
          if (cell(col, row).count > best_count) {
            best = &cell(col, row);
            best_count = best->count;
          }
      if (!best || best_count < config_.corner_thre) continue;
      const Eigen::Vector3d pos =
          (best->u_sum / best_count) * y_axis + (best->v_sum / best_count) * x_axis + center;
      corners.push_back(feature_point(pos, normal, static_cast<float>(best_count)));
    }
  }
}

// Every corner is compared with the full input, not with those kept so far, so the outcome does
// not depend on order. A corner is dropped even if the stronger one beside it is dropped too.
void LoopDescriptorDb::suppress_non_maxima(FeatureCloud& corners) const {
  if (corners.empty()) return;
  FeatureCloud::Ptr positions(new FeatureCloud(corners));
  pcl::KdTreeFLANN<pcl::PointXYZINormal> tree;
  tree.setInputCloud(positions);
  std::vector<int> near;
  std::vector<float> dist2;
  FeatureCloud kept;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const pcl::PointXYZINormal& corner = corners[i];
    tree.radiusSearch(corner, config_.non_max_suppression_radius, near, dist2);
    // The search also returns the corner itself, hence the index test. Neighbours with equal
    // counts suppress each other.
    const bool dominated = std::any_of(near.begin(), near.end(), [&](int j) {
      return static_cast<std::size_t>(j) != i && corners[j].intensity >= corner.intensity;
    });
    if (!dominated) kept.push_back(corner);
  }
  corners.swap(kept);
}
