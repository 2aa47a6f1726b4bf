/*
 * Splits a cloud at a height limit into terrain and the points above it, then finds trunks by
 * clustering a horizontal slice of the upper points. Narrow clusters become seeds, and each upper
 * point joins the seed nearest in x and y if it lies within the search radius. Both outputs hold
 * indices into the input cloud. A scripted result, if one is queued, replaces the whole
 * computation, even the checks of settings and cloud.
 */
#include "ql_forest_alg/segmentTerrainTrees.h"

#include <pcl/console/print.h>
#include <pcl/kdtree/kdtree_flann.h>

#include <cmath>
#include <exception>

#include "ForestCommon.h"
#include "ForestScript.h"

namespace {

struct StSeed {
  double x = 0.0, y = 0.0;
};

// Trunk seeds of the slice clusters that are narrow enough, in cluster order.
std::vector<StSeed> stSeeds(const ql_forest_alg::CloudXYZ& xyz, const std::vector<std::vector<int>>& clusters,
                            float maxWidth) {
  // Clusters must not be empty: front() supplies the starting bounds.
  std::vector<StSeed> seeds;
  for (const std::vector<int>& c : clusters) {
    float x0 = xyz[static_cast<std::size_t>(c.front())].x, x1 = x0;
    float y0 = xyz[static_cast<std::size_t>(c.front())].y, y1 = y0;
    StSeed s;
    for (int i : c) {
      const pcl::PointXYZ& p = xyz[static_cast<std::size_t>(i)];
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
      s.x += p.x;
      s.y += p.y;
    }
    // Width is tested per axis, not on the diagonal: with a limit of 2 m, a 1.9 by 1.9 m cluster
    // passes although its diagonal is about 2.7 m. A rejected cluster only loses its seed; its
    // points can still join another trunk.
    if (x1 - x0 > maxWidth || y1 - y0 > maxWidth) continue;
    s.x /= static_cast<double>(c.size());
    s.y /= static_cast<double>(c.size());
    seeds.push_back(s);
  }
  return seeds;
}

}  // namespace

int segmentTerrainTrees(const ql_forest_alg::CloudXYZI& cloud, std::vector<int>& terrain,
                        std::vector<std::vector<int>>& trees, int minTreePoints, float terrainHeight_m,
                        int minTrunkPoints, float searchRadius_m, float trunkSliceMin_m, float trunkSliceMax_m,
                        float trunkTolerance_m, float maxTrunkWidth_m, int /*reserved*/) {
  terrain.clear();
  trees.clear();
  ql_forest_alg::testing::SegmentTerrainTreesResult scripted;
  if (ql_forest_alg::detail::segmentScript().take(&scripted)) {
    terrain = std::move(scripted.terrain);
    trees = std::move(scripted.trees);
    return scripted.code;
  }
  using ql_forest_alg::detail::positiveFinite;
  // Settings come before the cloud check, so bad settings on an empty cloud report
  // kSegmentBadSettings. Equal slice limits are rejected too.
  if (!std::isfinite(terrainHeight_m) || !positiveFinite(searchRadius_m) || !std::isfinite(trunkSliceMin_m) ||
      !std::isfinite(trunkSliceMax_m) || !(trunkSliceMax_m > trunkSliceMin_m) || !positiveFinite(trunkTolerance_m) ||
      !positiveFinite(maxTrunkWidth_m)) {
    pcl::console::print_warn("[segmentTerrainTrees] bad settings\n");
    return ql_forest_alg::kSegmentBadSettings;
  }
  if (!ql_forest_alg::detail::firstFinite(cloud)) {
    pcl::console::print_warn("[segmentTerrainTrees] no finite points\n");
    return ql_forest_alg::kSegmentEmptyCloud;
  }
  try {
    const ql_forest_alg::CloudXYZ xyz = ql_forest_alg::detail::xyzOf(cloud);
    std::vector<int> above, slice;
    for (std::size_t i = 0; i < xyz.size(); ++i) {
      const pcl::PointXYZ& p = xyz[i];
      if (!ql_forest_alg::detail::finitePoint(p)) continue;
      // The slice is drawn from the upper points only. With a limit of 0.3 m and a slice of 1 to 2
      // m, z = 0.2 is terrain, 1.5 is in both above and slice, and 5 is in above alone.
      if (p.z < terrainHeight_m) {
        terrain.push_back(static_cast<int>(i));
        continue;
      }
      above.push_back(static_cast<int>(i));
      if (p.z >= trunkSliceMin_m && p.z <= trunkSliceMax_m) slice.push_back(static_cast<int>(i));
    }
    const std::vector<StSeed> seeds =
        stSeeds(xyz, ql_forest_alg::detail::clustersOf(xyz, slice, trunkTolerance_m, minTrunkPoints), maxTrunkWidth_m);
    // Finding no trunk counts as success: terrain stays filled and trees stays empty.
    if (seeds.empty()) return 0;

    // Seeds in x, y (z = 0), relative to the first seed for float precision.
    pcl::PointCloud<pcl::PointXYZ>::Ptr centres(new pcl::PointCloud<pcl::PointXYZ>);
    for (const StSeed& s : seeds)
      centres->push_back(pcl::PointXYZ(static_cast<float>(s.x - seeds[0].x), static_cast<float>(s.y - seeds[0].y), 0.0f));
    pcl::KdTreeFLANN<pcl::PointXYZ> search;
    search.setInputCloud(centres);
    std::vector<std::vector<int>> lists(seeds.size());
    std::vector<int> nearest(1);
    std::vector<float> distance2(1);
    // The search returns squared distances, so the limit is squared as well: 10 m becomes 100.
    const float radius2 = searchRadius_m * searchRadius_m;
    // Indices in above ascend, which keeps every tree list sorted.
    for (int i : above) {
      const pcl::PointXYZ& p = xyz[static_cast<std::size_t>(i)];
      const pcl::PointXYZ q(static_cast<float>(p.x - seeds[0].x), static_cast<float>(p.y - seeds[0].y), 0.0f);
      if (search.nearestKSearch(q, 1, nearest, distance2) < 1 || distance2[0] > radius2) continue;
      lists[static_cast<std::size_t>(nearest[0])].push_back(i);
    }
    // The minimum of 1 drops seeds that won no points even if minTreePoints is 0 or negative.
    // Dropped lists leave no gap, so a position in trees is not a seed number.
    for (std::vector<int>& l : lists)
      if (static_cast<int>(l.size()) >= std::max(1, minTreePoints)) trees.push_back(std::move(l));
    return 0;
  } catch (const std::exception& e) {
    // Terrain may already be filled when an exception arrives; callers get empty lists with the
    // error code.
    terrain.clear();
    trees.clear();
    pcl::console::print_error("[segmentTerrainTrees] %s\n", e.what());
    return ql_forest_alg::kSegmentInternalError;
  }
}
