/*
 * Computes, for ground and off-ground points, the offset that turns z into height above the local
 * terrain. HnTerrain thins the ground to the lowest point of each cell and indexes those points by
 * x, y; hnFill then asks it for one offset per point, and the entry function turns the outcome
 * into a result code. A failure in either cloud empties both outputs.
 */
#include "ql_forest_alg/heightNormlizedIndex.h"

#include <pcl/console/print.h>
#include <pcl/kdtree/kdtree_flann.h>

#include <cmath>
#include <exception>

#include "ForestCommon.h"
#include "ForestScript.h"

namespace {

// The most cell points one terrain height is made of.
constexpr int kTerrainNeighbours = 8;
// Squared x, y distance below which a query is on a cell point (1 micrometre).
constexpr float kOnCellPoint_m2 = 1e-12f;

// Terrain heights from the lowest ground point of each cell. Cell points are
// searched in x, y only (z = 0), relative to the first ground point, so that
// large coordinates keep their float precision.
class HnTerrain {
 public:
  // ground must hold a finite point, since the result of firstFinite is dereferenced here; the
  // entry function tests this before building the object.
  HnTerrain(const ql_forest_alg::CloudXYZI& ground, float radius, float cell) : radius2_(radius * radius) {
    const pcl::PointXYZI& first = *ql_forest_alg::detail::firstFinite(ground);
    x0_ = first.x;
    y0_ = first.y;
    const ql_forest_alg::detail::CellKeys keys(x0_, y0_, cell);
    const auto lowest = ql_forest_alg::detail::lowestPerCell(ground, keys);
    points_.reset(new pcl::PointCloud<pcl::PointXYZ>);
    points_->reserve(lowest.size());
    heights_.reserve(lowest.size());
    for (const auto& [key, i] : lowest) {
      (void)key;
      const pcl::PointXYZI& p = ground[i];
      // points_ and heights_ grow together, so an index from the search also picks the height; the
      // order in which the map yields the cells does not matter.
      points_->push_back(pcl::PointXYZ(static_cast<float>(p.x - x0_), static_cast<float>(p.y - y0_), 0.0f));
      heights_.push_back(p.z);
    }
    // offsetOf stops at the first neighbour beyond the radius, which needs the results in
    // ascending distance.
    tree_.setSortedResults(true);
    tree_.setInputCloud(points_);
  }

  // The offset of p (minus the terrain height under it); false when no cell
  // point lies within the radius.
  bool offsetOf(const pcl::PointXYZI& p, float* offset) {
    if (!ql_forest_alg::detail::finitePoint(p)) {
      *offset = 0.0f;
      return true;
    }
    const pcl::PointXYZ q(static_cast<float>(p.x - x0_), static_cast<float>(p.y - y0_), 0.0f);
    // A small ground cloud may have fewer than eight cell points, so the request is capped at what
    // exists.
    const int k = std::min<int>(kTerrainNeighbours, static_cast<int>(points_->size()));
    if (tree_.nearestKSearch(q, k, index_, distance2_) <= 0) return false;
    double weights = 0.0, sum = 0.0;
    for (std::size_t j = 0; j < index_.size(); ++j) {
      const float d2 = distance2_[j];
      if (d2 > radius2_) break;  // sorted: the rest are farther
      const float z = heights_[static_cast<std::size_t>(index_[j])];
      // Returning here also keeps the weight below from dividing by a zero distance.
      if (d2 <= kOnCellPoint_m2) {
        *offset = -z;
        return true;
      }
      // Neighbours of height 10 at 1 m and 13 at 2 m get weights 1 and 0.5: sum is 16.5, weights
      // is 1.5, the terrain height 11 and the offset -11.
      const double w = 1.0 / std::sqrt(static_cast<double>(d2));
      weights += w;
      sum += w * z;
    }
    // No weight was added when even the nearest cell point lies beyond the radius.
    if (weights <= 0.0) return false;
    *offset = static_cast<float>(-sum / weights);
    return true;
  }

 private:
  float radius2_;
  double x0_ = 0.0, y0_ = 0.0;
  pcl::PointCloud<pcl::PointXYZ>::Ptr points_;
  std::vector<float> heights_;
  pcl::KdTreeFLANN<pcl::PointXYZ> tree_;
  // Overwritten by each search, so one HnTerrain must not serve two threads at once.
  std::vector<int> index_;
  std::vector<float> distance2_;
};

// Stops at the first point without terrain in reach and leaves offsets partly filled, so the
// caller has to clear them; an empty cloud succeeds at once.
bool hnFill(HnTerrain& terrain, const ql_forest_alg::CloudXYZI& cloud, std::vector<float>& offsets) {
  offsets.resize(cloud.size());
  for (std::size_t i = 0; i < cloud.size(); ++i)
    if (!terrain.offsetOf(cloud[i], &offsets[i])) return false;
  return true;
}

}  // namespace

int heightNormlizedIndex(ql_forest_alg::CloudXYZI::Ptr ground, ql_forest_alg::CloudXYZI::Ptr offGround,
                         std::vector<float>& groundOffsets, std::vector<float>& offGroundOffsets, float searchRadius_m,
                         float cellSize_m) {
  groundOffsets.clear();
  offGroundOffsets.clear();
  ql_forest_alg::testing::HeightNormalizedResult scripted;
  if (ql_forest_alg::detail::heightNormalizedScript().take(&scripted)) {
    groundOffsets = std::move(scripted.ground_offsets);
    offGroundOffsets = std::move(scripted.off_ground_offsets);
    return scripted.code;
  }
  using ql_forest_alg::detail::positiveFinite;
  if (!positiveFinite(searchRadius_m) || !positiveFinite(cellSize_m)) {
    pcl::console::print_warn("[heightNormlizedIndex] search radius %g and cell size %g must be positive\n",
                             searchRadius_m, cellSize_m);
    return -3;
  }
  if (!ground || !ql_forest_alg::detail::firstFinite(*ground)) {
    pcl::console::print_warn("[heightNormlizedIndex] no ground points\n");
    return -1;
  }
  try {
    HnTerrain terrain(*ground, searchRadius_m, cellSize_m);
    const ql_forest_alg::CloudXYZI empty;
    if (!hnFill(terrain, *ground, groundOffsets) || !hnFill(terrain, offGround ? *offGround : empty, offGroundOffsets)) {
      groundOffsets.clear();
      offGroundOffsets.clear();
      pcl::console::print_warn("[heightNormlizedIndex] a point has no ground within %g m\n", searchRadius_m);
      return -2;
    }
    return 0;
  } catch (const std::exception& e) {
    groundOffsets.clear();
    offGroundOffsets.clear();
    pcl::console::print_error("[heightNormlizedIndex] %s\n", e.what());
    return -4;
  }
}
