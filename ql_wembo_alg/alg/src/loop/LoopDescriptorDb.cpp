// The descriptor store and the triangle descriptors of a key frame.
#include "loop/LoopDescriptorDb.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include <pcl/kdtree/kdtree_flann.h>

namespace {

constexpr std::int64_t kHashFactor = 116101;
constexpr std::int64_t kHashModulus = 10000000000;
// Triangles whose side lengths agree to this many parts per metre repeat.
constexpr double kTriangleKeyScale = 1000.0;

// Two's-complement wrap-around instead of undefined signed overflow.
std::int64_t wrapping_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Truncation toward zero to a 32-bit integer, saturating at its bounds; NaN
// gives 0.
std::int64_t truncate_to_int32(double v) {
  if (!(v == v)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

}  // namespace

std::int64_t descriptor_key_hash(std::int64_t x, std::int64_t y, std::int64_t z) {
  std::int64_t h = wrapping_mul(z, kHashFactor) % kHashModulus;
  h = wrapping_mul(wrapping_add(h, y), kHashFactor) % kHashModulus;
  return wrapping_add(h, x);
}

DescriptorKey DescriptorKey::of(const LoopDescriptor& descriptor) {
  const Eigen::Vector3d& s = descriptor.side_length;
  return DescriptorKey{truncate_to_int32(s.x() + 0.5), truncate_to_int32(s.y() + 0.5), truncate_to_int32(s.z() + 0.5)};
}

pcl::PointXYZINormal feature_point(const Eigen::Vector3d& position, const Eigen::Vector3d& normal, float intensity) {
  pcl::PointXYZINormal p;
  p.x = static_cast<float>(position.x());
  p.y = static_cast<float>(position.y());
  p.z = static_cast<float>(position.z());
  p.normal_x = static_cast<float>(normal.x());
  p.normal_y = static_cast<float>(normal.y());
  p.normal_z = static_cast<float>(normal.z());
  p.intensity = intensity;
  p.curvature = 0.0f;
  return p;
}

LoopDescriptorDb::LoopDescriptorDb(const LoopDescriptorConfig& config) : config_(config) {}

void LoopDescriptorDb::add_descriptors(const std::vector<LoopDescriptor>& descriptors) {
  ++frame_count_;
  for (const auto& descriptor : descriptors) descriptor_map_[DescriptorKey::of(descriptor)].push_back(descriptor);
}

void LoopDescriptorDb::generate_descriptors(const InputCloud::ConstPtr& cloud,
                                            std::vector<LoopDescriptor>& descriptors) {
  DescriptorVoxelMap voxels;
  init_voxel_map(cloud, voxels);

  FeatureCloud::Ptr planes(new FeatureCloud);
  for (const auto& entry : voxels.entries()) {
    const DescriptorVoxel& v = *entry.voxel;
    if (!v.is_plane) continue;
    planes->push_back(feature_point(v.plane_center, v.plane_normal, 0.0f));
  }
  plane_clouds_.push_back(planes);

  connect_voxels(voxels);
  FeatureCloud::Ptr corners(new FeatureCloud);
  extract_corners(voxels, *corners);
  corner_clouds_.push_back(corners);

  descriptors.clear();
  if (!corners->empty()) build_descriptors(*corners, descriptors);
}

void LoopDescriptorDb::build_descriptors(const FeatureCloud& corners, std::vector<LoopDescriptor>& descriptors) const {
  descriptors.clear();
  const int k_near = config_.descriptor_near_num;
  if (corners.empty() || k_near < 3) return;
  const double scale = 1.0 / config_.std_side_resolution;
  const double len_min = config_.descriptor_min_len;
  const double len_max = config_.descriptor_max_len;

  FeatureCloud::Ptr positions(new FeatureCloud(corners));
  pcl::KdTreeFLANN<pcl::PointXYZINormal> tree;
  tree.setInputCloud(positions);
  std::unordered_set<DescriptorKey, DescriptorKeyHash> formed;
  std::vector<int> near;
  std::vector<float> dist2;

  const auto side = [&](int i, int j) {
    const float dx = corners[i].x - corners[j].x;
    const float dy = corners[i].y - corners[j].y;
    const float dz = corners[i].z - corners[j].z;
    return std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy + static_cast<double>(dz) * dz);
  };
  const auto position = [&](int i) { return Eigen::Vector3d(corners[i].x, corners[i].y, corners[i].z); };
  const auto normal = [&](int i) {
    return Eigen::Vector3d(corners[i].normal_x, corners[i].normal_y, corners[i].normal_z);
  };
  // The corner two sides (each a pair of corners) have in common.
  const auto shared = [](const std::pair<int, int>& s, const std::pair<int, int>& t) {
    return (s.first == t.first || s.first == t.second) ? s.first : s.second;
  };

  for (std::size_t p1 = 0; p1 < corners.size(); ++p1) {
    if (tree.nearestKSearch(corners[p1], k_near, near, dist2) <= 0) continue;
    const int k = static_cast<int>(near.size());
    for (int m = 1; m + 1 < k; ++m) {
      for (int n = m + 1; n < k; ++n) {
        const int i1 = static_cast<int>(p1), i2 = near[m], i3 = near[n];
        std::array<std::pair<double, std::pair<int, int>>, 3> sides = {
            {{side(i1, i2), {i1, i2}}, {side(i1, i3), {i1, i3}}, {side(i2, i3), {i2, i3}}}};
        if (std::any_of(sides.begin(), sides.end(), [&](const auto& s) { return s.first > len_max || s.first < len_min; }))
          continue;
        if (sides[0].first > sides[1].first) std::swap(sides[0], sides[1]);
        if (sides[1].first > sides[2].first) std::swap(sides[1], sides[2]);
        if (sides[0].first > sides[1].first) std::swap(sides[0], sides[1]);

        DescriptorKey key;
        key.x = static_cast<std::int64_t>(static_cast<float>(kTriangleKeyScale * sides[0].first));
        key.y = static_cast<std::int64_t>(static_cast<float>(kTriangleKeyScale * sides[1].first));
        key.z = static_cast<std::int64_t>(static_cast<float>(kTriangleKeyScale * sides[2].first));
        if (!formed.insert(key).second) continue;

        const int a = shared(sides[0].second, sides[1].second);
        const int b = shared(sides[0].second, sides[2].second);
        const int c = shared(sides[1].second, sides[2].second);
        LoopDescriptor d;
        d.side_length = Eigen::Vector3d(sides[0].first, sides[1].first, sides[2].first) * scale;
        const Eigen::Vector3d na = normal(a), nb = normal(b), nc = normal(c);
        d.angle = Eigen::Vector3d(std::abs(5 * na.dot(nb)), std::abs(5 * na.dot(nc)), std::abs(5 * nc.dot(nb)));
        d.vertex_a = position(a);
        d.vertex_b = position(b);
        d.vertex_c = position(c);
        d.center = (d.vertex_a + d.vertex_b + d.vertex_c) / 3.0;
        d.frame_id = static_cast<unsigned>(frame_count_);
        d.vertex_attached = Eigen::Vector3d(corners[a].intensity, corners[b].intensity, corners[c].intensity);
        descriptors.push_back(d);
      }
    }
  }
}
