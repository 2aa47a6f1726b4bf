#pragma once
// Helpers shared by the forestry entries.
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace ql_forest_alg::detail {

template <class P>
bool finitePoint(const P& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

inline bool positiveFinite(double v) { return std::isfinite(v) && v > 0.0; }

// Square x, y cells of a given edge over a cloud, keyed by their two indices
// counted from the first point given. Cell indices are clamped far outside
// any real extent, so a tiny edge never overflows them.
class CellKeys {
 public:
  CellKeys(double x0, double y0, double edge) : x0_(x0), y0_(y0), edge_(edge) {}
  std::uint64_t key(double x, double y) const {
    return (index(x - x0_) << 32) | index(y - y0_);
  }

 private:
  std::uint64_t index(double d) const {
    // Offset by 2^31 cells so that points on either side of the first one
    // have distinct indices; clamped to 32 bits.
    const double i = std::floor(d / edge_) + 2147483648.0;
    return static_cast<std::uint64_t>(std::clamp(i, 0.0, 4294967295.0));
  }
  double x0_, y0_, edge_;
};

// The position of each cell's lowest finite point of cloud.
template <class P>
std::unordered_map<std::uint64_t, std::size_t> lowestPerCell(const pcl::PointCloud<P>& cloud, const CellKeys& keys) {
  std::unordered_map<std::uint64_t, std::size_t> lowest;
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    const P& p = cloud[i];
    if (!finitePoint(p)) continue;
    auto [it, fresh] = lowest.emplace(keys.key(p.x, p.y), i);
    if (!fresh && p.z < cloud[it->second].z) it->second = i;
  }
  return lowest;
}

// The first finite point of cloud, or null.
template <class P>
const P* firstFinite(const pcl::PointCloud<P>& cloud) {
  for (const P& p : cloud)
    if (finitePoint(p)) return &p;
  return nullptr;
}

// The positions of the finite points of cloud.
template <class P>
std::vector<int> finiteIndices(const pcl::PointCloud<P>& cloud) {
  std::vector<int> out;
  out.reserve(cloud.size());
  for (std::size_t i = 0; i < cloud.size(); ++i)
    if (finitePoint(cloud[i])) out.push_back(static_cast<int>(i));
  return out;
}

// Euclidean clusters of the listed points of cloud (tolerance, fewest
// points), largest first; each cluster lists positions in cloud in ascending
// order. No search structure is built over an empty selection.
std::vector<std::vector<int>> clustersOf(const pcl::PointCloud<pcl::PointXYZ>& cloud, const std::vector<int>& selection,
                                         double tolerance, int minPoints);

// x, y, z of the listed points of a cloud, as an XYZ cloud.
template <class P>
pcl::PointCloud<pcl::PointXYZ> xyzOf(const pcl::PointCloud<P>& cloud) {
  pcl::PointCloud<pcl::PointXYZ> out;
  out.resize(cloud.size());
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    out[i].x = cloud[i].x;
    out[i].y = cloud[i].y;
    out[i].z = cloud[i].z;
  }
  return out;
}

// Sets width and height of an unorganised cloud after its points were added.
template <class P>
void markUnorganised(pcl::PointCloud<P>& cloud) {
  cloud.width = static_cast<std::uint32_t>(cloud.size());
  cloud.height = 1;
  cloud.is_dense = true;
}

}  // namespace ql_forest_alg::detail
