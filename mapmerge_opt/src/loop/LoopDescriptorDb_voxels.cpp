// Voxel table, plane fit, plane cloud and face links of the descriptor
// extraction.
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <execution>

#include "loop/LoopDescriptorDb.h"

namespace mapmerge {

namespace {

// Voxel indices stay well inside 64 bits; anything beyond comes from a
// corrupt point and is left out.
constexpr double kMaxVoxelIndex = 4.0e18;

// Offsets of the six faces: +x, +y, +z, -x, -y, -z.
constexpr std::int64_t kFaceOffset[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};

// Truncation rounds toward zero, so negative quotients are shifted down by one first to keep cells
// on both sides of zero apart. With a voxel size of 1, 0.5 gives 0, -0.5 becomes -1.5 and gives
// -1, and -1.0 gives -2. On failure index is left untouched.
bool voxel_index(double coordinate, double voxel_size, std::int64_t& index) {
  double q = coordinate / voxel_size;
  // Also catches a voxel size of zero, where the division gives infinity or NaN.
  if (!std::isfinite(q)) return false;
  if (q < 0) q -= 1.0;
  // The limit must be tested before the cast, since converting a double beyond the 64-bit range is
  // undefined. It also leaves room for the step of one to a neighbour.
  if (std::fabs(q) >= kMaxVoxelIndex) return false;
  index = static_cast<std::int64_t>(q);
  return true;
}

}  // namespace

// Folds z, then y, then x into one number. For (1, 2, 3): 3 * 116101 + 2 = 348305, times 116101 is
// 40438558805, the remainder by kM is 438558805, and adding x gives 438558806.
std::int64_t descriptor_key_hash(std::int64_t x, std::int64_t y, std::int64_t z) {
  constexpr std::int64_t kP = 116101;
  constexpr std::int64_t kM = 10000000000LL;
  // Wrapping multiply and add; the remainder keeps the dividend's sign.
  const auto mul = [](std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
  };
  const auto add = [](std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
  };
  const std::int64_t h = add(mul(z, kP) % kM, y);
  return add(mul(h, kP) % kM, x);
}

// Never inserts, so neighbours can be looked up while the entries are being walked.
DescriptorVoxel* DescriptorVoxelTable::find(const VoxelKey& key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : it->second;
}

DescriptorVoxel& DescriptorVoxelTable::get_or_create(const VoxelKey& key, const LoopDescriptorConfig& config) {
  // Indexing inserts a null pointer for a new key, which is how a first visit is recognised. The
  // voxel lives behind its own unique_ptr, so its address, held in the index and in face links,
  // survives growth of voxels_.
  DescriptorVoxel*& slot = index_[key];
  if (!slot) {
    voxels_.emplace_back(key, std::make_unique<DescriptorVoxel>(config));
    slot = voxels_.back().second.get();
  }
  return *slot;
}

void DescriptorVoxel::fit_plane() {
  VoxelPlane& p = *plane;
  const std::size_t n = points.size();
  p.points_size = static_cast<std::int32_t>(n);
  p.radius = 0.f;
  if (n == 0) {
    p.is_plane = false;
    return;
  }
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  Eigen::Matrix3d outer = Eigen::Matrix3d::Zero();
  for (const Eigen::Vector3d& q : points) {
    sum += q;
    outer += q * q.transpose();
  }
  const double count = static_cast<double>(n);
  p.center = sum / count;
  // Mean of the squares minus the square of the mean, divided by n and not n - 1. For x values 1
  // and 3 this is 5 - 4 = 1.
  p.covariance = outer / count - p.center * p.center.transpose();

  // A covariance is symmetric, so its eigenvalues are real and taking the real part loses nothing.
  // The solver does not sort them, hence the search below.
  const Eigen::EigenSolver<Eigen::Matrix3d> solver(p.covariance, true);
  const Eigen::Vector3d values = solver.eigenvalues().real();
  const Eigen::Matrix3d vectors = solver.eigenvectors().real();
  int imin = 0, imax = 0;
  for (int i = 1; i < 3; ++i) {
    if (values[i] < values[imin]) imin = i;
    if (values[i] > values[imax]) imax = i;
  }
  // Points are flat when their spread along the thinnest direction is below the threshold; that
  // direction becomes the normal, with an arbitrary sign.
  if (config.plane_detection_thre > values[imin]) {
    p.is_plane = true;
    p.normal = vectors.col(imin);
    p.min_eigen_value = static_cast<float>(values[imin]);
    // Standard deviation along the widest direction, not the distance to the farthest point.
    p.radius = static_cast<float>(std::sqrt(values[imax]));
    // Makes normal.dot(x) + intercept zero on the plane: centre (0, 0, 2) with normal (0, 0, 1)
    // gives -2.
    p.intercept = static_cast<float>(-p.normal.dot(p.center));
    p.center_point.x = static_cast<float>(p.center.x());
    p.center_point.y = static_cast<float>(p.center.y());
    p.center_point.z = static_cast<float>(p.center.z());
    p.center_point.normal_x = static_cast<float>(p.normal.x());
    p.center_point.normal_y = static_cast<float>(p.normal.y());
    p.center_point.normal_z = static_cast<float>(p.normal.z());
  } else {
    p.is_plane = false;
  }
}

void LoopDescriptorDb::build_voxel_map(const KeyFrameCloud& cloud, DescriptorVoxelTable& table) const {
  for (const pcl::PointXYZI& pt : cloud.points) {
    const Eigen::Vector3d c(pt.x, pt.y, pt.z);
    VoxelKey key;
    if (!voxel_index(c.x(), config.voxel_size, key.x) || !voxel_index(c.y(), config.voxel_size, key.y) ||
        !voxel_index(c.z(), config.voxel_size, key.z))
      continue;
    table.get_or_create(key, config).points.push_back(c);
  }
  // Each worker fits one voxel and writes only that voxel's plane.
  const std::size_t least = config.voxel_init_num < 0 ? 0 : static_cast<std::size_t>(config.voxel_init_num);
  const auto& entries = table.entries();
  std::for_each(std::execution::par, entries.begin(), entries.end(), [least](const auto& entry) {
    // Strictly more points than the setting are needed: with 10, a voxel of 10 points is skipped
    // and one of 11 is fitted.
    if (entry.second->points.size() > least) entry.second->fit_plane();
  });
}

DescriptorCloud::Ptr LoopDescriptorDb::build_plane_cloud(const DescriptorVoxelTable& table) const {
  DescriptorCloud::Ptr cloud(new DescriptorCloud);
  for (const auto& entry : table.entries()) {
    const VoxelPlane& p = *entry.second->plane;
    if (!p.is_plane) continue;
    DescriptorPoint q;
    q.x = static_cast<float>(p.center.x());
    q.y = static_cast<float>(p.center.y());
    q.z = static_cast<float>(p.center.z());
    q.normal_x = static_cast<float>(p.normal.x());
    q.normal_y = static_cast<float>(p.normal.y());
    q.normal_z = static_cast<float>(p.normal.z());
    q.intensity = 0.f;
    q.curvature = 0.f;
    cloud->push_back(q);
  }
  return cloud;
}

void LoopDescriptorDb::connect_plane_voxels(DescriptorVoxelTable& table) const {
  const double thre = config.plane_merge_normal_thre;
  for (const auto& entry : table.entries()) {
    DescriptorVoxel& v = *entry.second;
    if (!v.plane->is_plane) continue;
    const VoxelKey& key = entry.first;
    for (int i = 0; i < 6; ++i) {
      // Index of the same face seen from the neighbour: +x (0) pairs with -x (3), and -y (4) with
      // +y (1).
      const int j = i < 3 ? i + 3 : i - 3;
      const VoxelKey nk{key.x + kFaceOffset[i][0], key.y + kFaceOffset[i][1], key.z + kFaceOffset[i][2]};
      DescriptorVoxel* nb = table.find(nk);
      if (!nb) {
        v.face_visited[i] = true;
        v.face_connected[i] = false;
        continue;
      }
      // The neighbour already settled this pair from its side, so each pair of plane voxels is
      // compared once.
      if (v.face_visited[i]) continue;
      v.face_visited[i] = true;
      nb->face_visited[j] = true;
      if (nb->plane->is_plane) {
        const Eigen::Vector3d& n = v.plane->normal;
        const Eigen::Vector3d& m = nb->plane->normal;
        // Both signs are tried because a fitted normal may point either way. For unit normals the
        // difference is 2 * sin(angle / 2), so a threshold of 0.2 accepts about 11.5 degrees.
        if ((n - m).norm() < thre || (n + m).norm() < thre) {
          v.face_connected[i] = true;
          nb->face_connected[j] = true;
          v.face_neighbour[i] = nb;
          nb->face_neighbour[j] = &v;
        } else {
          v.face_connected[i] = false;
          nb->face_connected[j] = false;
        }
      } else {
        v.face_connected[i] = false;
        // The link is one-way: the non-plane voxel records the plane it touches, while the plane's
        // own face stays unconnected.
        nb->face_connected[j] = true;
        nb->face_neighbour[j] = &v;
      }
    }
  }
}

}  // namespace mapmerge
