/*
 * Finds a position for each tree cloud: the mean x, y of the points in a height band above the
 * tree's lowest finite point, together with that lowest z. A queued test result is returned before
 * any of this runs. The band buffer outlives a call until memoryFree releases it, so calls on one
 * object must not overlap.
 */
#include "ql_forest_alg/ForestStep.h"

#include <pcl/console/print.h>

#include <exception>
#include <limits>

#include "ForestCommon.h"
#include "ForestScript.h"

bool ForestStep::positionTrees(std::vector<ql_forest_alg::CloudXYZI> trees, int /*unused*/,
                               std::vector<std::vector<float>>& positions) {
  positions.clear();
  ql_forest_alg::testing::PositionTreesResult scripted;
  if (ql_forest_alg::detail::positionTreesScript().take(&scripted)) {
    positions = std::move(scripted.positions);
    return scripted.ok;
  }
  try {
    bool all = true;
    positions.reserve(trees.size());
    for (const ql_forest_alg::CloudXYZI& tree : trees) {
      float low = std::numeric_limits<float>::infinity();
      for (const pcl::PointXYZI& p : tree)
        if (ql_forest_alg::detail::finitePoint(p)) low = std::min(low, p.z);
      // x and y of the band's points, pairwise, so the band can be freed.
      band_.clear();
      for (const pcl::PointXYZI& p : tree) {
        if (!ql_forest_alg::detail::finitePoint(p) || p.z < low + kBandLow_m || p.z > low + kBandHigh_m) continue;
        band_.push_back(p.x);
        band_.push_back(p.y);
      }
      const std::size_t n = band_.size() / 2;
      if (n < static_cast<std::size_t>(kMinBandPoints)) {
        // The empty entry keeps positions aligned with trees: if the second of three trees has too
        // few band points, positions[1] is empty, the third is still computed and the result is
        // false.
        positions.emplace_back();
        all = false;
        continue;
      }
      // Summed in double, since a float total over many points would lose digits.
      double x = 0.0, y = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        x += band_[2 * i];
        y += band_[2 * i + 1];
      }
      positions.push_back({static_cast<float>(x / static_cast<double>(n)), static_cast<float>(y / static_cast<double>(n)), low});
    }
    return all;
  } catch (const std::exception& e) {
    positions.clear();
    pcl::console::print_error("[ForestStep::positionTrees] %s\n", e.what());
    return false;
  }
}

// Swapping with an empty vector gives the storage back, which clear() would not.
void ForestStep::memoryFree() { std::vector<float>().swap(band_); }
