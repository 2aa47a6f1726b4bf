/*
 * Picks tall clusters out of the second cloud as trees and gathers the other finite points into
 * one rest cloud. Clusters arrive as positions in second; those with enough height span are copied
 * to trees and flagged in inTree, and the flags then decide which points of second follow those of
 * first into rest.
 */
#include "ql_forest_alg/forestRestAndTrees.h"

#include <pcl/console/print.h>

#include <exception>

#include "ForestCommon.h"
#include "ForestScript.h"

int forestRestAndTrees(const ql_forest_alg::CloudXYZI& first, const ql_forest_alg::CloudXYZI& second,
                       ql_forest_alg::CloudXYZI& rest, std::vector<ql_forest_alg::CloudXYZI>& trees, int minTreePoints) {
  // rest must be a different object from first and second, as it is emptied before they are read.
  rest.clear();
  trees.clear();
  ql_forest_alg::testing::RestAndTreesResult scripted;
  if (ql_forest_alg::detail::restAndTreesScript().take(&scripted)) {
    rest = std::move(scripted.rest);
    trees = std::move(scripted.trees);
    return scripted.code;
  }
  // Only two clouds with no points at all end here; clouds holding nothing but non-finite points
  // go on and give 0 with empty outputs.
  if (first.empty() && second.empty()) {
    pcl::console::print_warn("[forestRestAndTrees] both clouds are empty\n");
    return ql_forest_alg::kRestBothEmpty;
  }
  try {
    const ql_forest_alg::CloudXYZ xyz = ql_forest_alg::detail::xyzOf(second);
    std::vector<bool> inTree(second.size(), false);
    for (const std::vector<int>& c : ql_forest_alg::detail::clustersOf(xyz, ql_forest_alg::detail::finiteIndices(second),
                                                                       ql_forest_alg::kRestTreeTolerance_m, minTreePoints)) {
      float low = xyz[static_cast<std::size_t>(c.front())].z, high = low;
      for (int i : c) {
        low = std::min(low, xyz[static_cast<std::size_t>(i)].z);
        high = std::max(high, xyz[static_cast<std::size_t>(i)].z);
      }
      // A cluster from z 0.4 to 2.1 spans 1.7 m, so it is passed over before its points are
      // flagged, and they end up in rest.
      if (high - low < ql_forest_alg::kRestTreeMinSpan_m) continue;
      ql_forest_alg::CloudXYZI tree;
      tree.reserve(c.size());
      for (int i : c) {
        tree.push_back(second[static_cast<std::size_t>(i)]);
        inTree[static_cast<std::size_t>(i)] = true;
      }
      ql_forest_alg::detail::markUnorganised(tree);
      trees.push_back(std::move(tree));
    }
    for (const pcl::PointXYZI& p : first)
      if (ql_forest_alg::detail::finitePoint(p)) rest.push_back(p);
    for (std::size_t i = 0; i < second.size(); ++i)
      if (!inTree[i] && ql_forest_alg::detail::finitePoint(second[i])) rest.push_back(second[i]);
    ql_forest_alg::detail::markUnorganised(rest);
    return 0;
  } catch (const std::exception& e) {
    rest.clear();
    trees.clear();
    pcl::console::print_error("[forestRestAndTrees] %s\n", e.what());
    return ql_forest_alg::kRestInternalError;
  }
}
