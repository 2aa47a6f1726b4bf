#pragma once
// Trees of a vegetation cloud, and what is left of two clouds.
#include <vector>

#include "ql_forest_alg/ForestTypes.h"
#include "ql_forest_alg_export.h"

namespace ql_forest_alg {
// Euclidean cluster tolerance of the tree search.
constexpr float kRestTreeTolerance_m = 0.5f;
// The least height span (max z - min z) of a cluster that is a tree.
constexpr float kRestTreeMinSpan_m = 2.0f;
// Codes of forestRestAndTrees besides 0.
constexpr int kRestBothEmpty = 1;
constexpr int kRestInternalError = 2;
}  // namespace ql_forest_alg

// trees: the Euclidean clusters (tolerance kRestTreeTolerance_m) of the
// finite points of second with at least minTreePoints points (below 1 counts
// as 1) and a height span of at least kRestTreeMinSpan_m, largest first, each
// cluster's points in cloud order. rest: the finite points of first, then
// those of second in no tree, in cloud order. Points with a non-finite
// coordinate are dropped. rest and trees are cleared first.
// Result: 0; kRestBothEmpty when both clouds are empty (rest and trees empty);
// kRestInternalError for an internal failure. Never throws.
QL_FOREST_ALG_EXPORT int forestRestAndTrees(const ql_forest_alg::CloudXYZI& first, const ql_forest_alg::CloudXYZI& second,
                                            ql_forest_alg::CloudXYZI& rest, std::vector<ql_forest_alg::CloudXYZI>& trees,
                                            int minTreePoints);
