#pragma once
// Definition of downsample_voxel_centroid; included only by the unit that
// instantiates it for the library's point types.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "registration/downsample_voxel_centroid.h"

namespace voxel_centroid_detail {

struct VoxelKey {
  std::int64_t x, y, z;
  bool operator==(const VoxelKey& o) const { return x == o.x && y == o.y && z == o.z; }
};

// ((z * P mod 10^10 + y) * P mod 10^10) + x with the remainder taking the
// dividend's sign; indices are bounded (voxel_index), so nothing overflows.
struct VoxelKeyHash {
  std::size_t operator()(const VoxelKey& k) const {
    constexpr std::int64_t kPrime = 116101;
    constexpr std::int64_t kMod = 10000000000LL;
    const std::int64_t h = ((k.z * kPrime % kMod + k.y) * kPrime % kMod) + k.x;
    return static_cast<std::size_t>(h);
  }
};

struct VoxelSum {
  float x = 0.0f, y = 0.0f, z = 0.0f, intensity = 0.0f;
  std::uint64_t count = 0;
};

// Coordinates beyond 2^40 voxels from the origin share the outermost voxel.
constexpr float kMaxVoxelIndex = 1099511627776.0f;

inline std::int64_t voxel_index(float coordinate, double voxel_size) {
  float q = static_cast<float>(static_cast<double>(coordinate) / voxel_size);
  if (q < 0)
    q = q - 1;
  q = std::max(-kMaxVoxelIndex, std::min(kMaxVoxelIndex, q));
  return static_cast<std::int64_t>(q);
}

}  // namespace voxel_centroid_detail

template <typename PointT>
void downsample_voxel_centroid(pcl::PointCloud<PointT>& cloud, double voxel_size) {
  using namespace voxel_centroid_detail;
  if (!(voxel_size >= 0.01))
    return;
  std::unordered_map<VoxelKey, std::size_t, VoxelKeyHash> slot_of;
  std::vector<VoxelSum> sums;
  slot_of.reserve(cloud.size());
  for (const PointT& p : cloud.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      continue;
    const VoxelKey key{voxel_index(p.x, voxel_size), voxel_index(p.y, voxel_size),
                       voxel_index(p.z, voxel_size)};
    const auto found = slot_of.emplace(key, sums.size());
    if (found.second)
      sums.emplace_back();
    VoxelSum& s = sums[found.first->second];
    s.x += p.x;
    s.y += p.y;
    s.z += p.z;
    s.intensity += p.intensity;
    ++s.count;
  }
  // Point j is overwritten only after every input point has been summed.
  for (std::size_t j = 0; j < sums.size(); ++j) {
    const VoxelSum& s = sums[j];
    const float n = static_cast<float>(s.count);
    PointT& out = cloud.points[j];
    out.x = s.x / n;
    out.y = s.y / n;
    out.z = s.z / n;
    out.intensity = s.intensity / n;
  }
  cloud.points.resize(sums.size());
  cloud.width = static_cast<std::uint32_t>(sums.size());
  cloud.height = 1;
}
