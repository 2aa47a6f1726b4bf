#pragma once
// Definition of downsample_voxel_centroid; included only by the unit that
// instantiates it for the library's point types.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "registration/downsample_voxel_centroid.h"

namespace voxel_centroid_detail {

struct VoxelKey {
  std::int64_t x, y, z;
  bool operator==(const VoxelKey& o) const { return x == o.x && y == o.y && z == o.z; }
};

struct VoxelSum {
  VoxelKey key;
  float x = 0.0f, y = 0.0f, z = 0.0f, intensity = 0.0f;
  std::uint32_t count = 0;
  std::uint32_t slot = 0;  // the table slot that points at this voxel
};

// Voxels of one call in the order of their first point, found through an
// open-addressing table of their positions. Each thread keeps one from call
// to call: a scan or a submap is thinned without allocating, and the pages
// are touched once per thread instead of once per cloud. A slot is taken in
// the current call only when the voxel it points at exists and points back
// at it, so starting a call clears nothing.
class VoxelSums {
 public:
  // Empties the voxel list and readies the table for up to n voxels (at
  // most two thirds of the slots in use).
  void start(std::size_t n) {
    sums.clear();
    std::size_t size = 16;
    while (2 * size < 3 * n) size <<= 1;
    if (size > slots_.size()) slots_.assign(size, 0);
    mask_ = size - 1;
  }

  // The sum of key's voxel, appended at the end when the key is new.
  VoxelSum& at(const VoxelKey& key) {
    std::uint64_t h = static_cast<std::uint64_t>(key.x) * 0x9E3779B97F4A7C15ULL;
    h ^= static_cast<std::uint64_t>(key.y) * 0xC2B2AE3D27D4EB4FULL;
    h ^= static_cast<std::uint64_t>(key.z) * 0x165667B19E3779F9ULL;
    h ^= h >> 29;
    for (std::size_t i = static_cast<std::size_t>(h) & mask_;; i = (i + 1) & mask_) {
      const std::uint32_t index = slots_[i];
      if (index >= sums.size() || sums[index].slot != i) {
        slots_[i] = static_cast<std::uint32_t>(sums.size());
        sums.emplace_back();
        sums.back().key = key;
        sums.back().slot = static_cast<std::uint32_t>(i);
        return sums.back();
      }
      if (sums[index].key == key) return sums[index];
    }
  }

  // Gives the memory back after a cloud larger than the thread keeps for
  // the next call (a whole map, say), so that it is not held for good.
  void finish() {
    constexpr std::size_t kKeptBytes = 64u << 20;
    if (sums.capacity() * sizeof(VoxelSum) + slots_.capacity() * sizeof(std::uint32_t) > kKeptBytes) {
      std::vector<VoxelSum>().swap(sums);
      std::vector<std::uint32_t>().swap(slots_);
      mask_ = 0;
    }
  }

  std::vector<VoxelSum> sums;

 private:
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
};

inline VoxelSums& thread_voxel_sums() {
  thread_local VoxelSums sums;
  return sums;
}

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
  VoxelSums& voxels = thread_voxel_sums();
  voxels.start(cloud.size());
  for (const PointT& p : cloud.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      continue;
    const VoxelKey key{voxel_index(p.x, voxel_size), voxel_index(p.y, voxel_size),
                       voxel_index(p.z, voxel_size)};
    VoxelSum& s = voxels.at(key);
    s.x += p.x;
    s.y += p.y;
    s.z += p.z;
    s.intensity += p.intensity;
    ++s.count;
  }
  // Point j is overwritten only after every input point has been summed.
  const std::vector<VoxelSum>& sums = voxels.sums;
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
  voxels.finish();
}
