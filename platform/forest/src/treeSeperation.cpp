/*
 * Turns each cluster of finite points that is large enough into a cloud of its own. A queued
 * script is served before any input check; otherwise bad settings, a cloud with no finite point or
 * an exception give false and an empty list.
 */
#include "ql_forest_alg/treeSeperation.h"

#include <pcl/console/print.h>

#include <cmath>
#include <exception>

#include "ForestCommon.h"
#include "ForestScript.h"

bool treeSeperation(ql_forest_alg::CloudXYZ cloud, double tolerance_m, double minPoints,
                    std::vector<ql_forest_alg::CloudXYZ>& trees) {
  trees.clear();
  ql_forest_alg::testing::TreeSeperationResult scripted;
  if (ql_forest_alg::detail::treeSeperationScript().take(&scripted)) {
    trees = std::move(scripted.trees);
    return scripted.ok;
  }
  if (!ql_forest_alg::detail::positiveFinite(tolerance_m) || !std::isfinite(minPoints)) {
    pcl::console::print_warn("[treeSeperation] bad tolerance %g or minimum %g\n", tolerance_m, minPoints);
    return false;
  }
  if (!ql_forest_alg::detail::firstFinite(cloud)) {
    pcl::console::print_warn("[treeSeperation] no finite points\n");
    return false;
  }
  try {
    // Rounding up keeps a fractional minimum strict: 2.5 asks for 3 points, and -4 becomes 1.
    // Clamping to the int range comes before the cast, which would be undefined for larger values.
    const int fewest = static_cast<int>(std::clamp(std::ceil(minPoints), 1.0, 2147483647.0));
    for (const std::vector<int>& c :
         ql_forest_alg::detail::clustersOf(cloud, ql_forest_alg::detail::finiteIndices(cloud), tolerance_m, fewest)) {
      ql_forest_alg::CloudXYZ tree;
      tree.reserve(c.size());
      for (int i : c) tree.push_back(cloud[static_cast<std::size_t>(i)]);
      ql_forest_alg::detail::markUnorganised(tree);
      trees.push_back(std::move(tree));
    }
    // True does not promise a tree: trees is empty when no cluster reaches the minimum.
    return true;
  } catch (const std::exception& e) {
    // Drops the trees gathered before the exception, so a failure never returns a partial list.
    trees.clear();
    pcl::console::print_error("[treeSeperation] %s\n", e.what());
    return false;
  }
}
