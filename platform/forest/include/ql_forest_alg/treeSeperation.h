#pragma once
// Separation of a cloud into single trees.
#include <vector>

#include "ql_forest_alg/ForestTypes.h"
#include "ql_forest_alg_export.h"

// trees is cleared, then gets the Euclidean clusters of the finite points of
// cloud: tolerance_m is the cluster tolerance (metres), minPoints the fewest
// points of a tree (rounded up; below 1 counts as 1); largest first, each
// cluster's points in cloud order. True also when no cluster is big enough
// (trees empty). False for a cloud without a finite point, a tolerance that is
// not a positive finite number, a non-finite minPoints or an internal
// failure. Never throws.
QL_FOREST_ALG_EXPORT bool treeSeperation(ql_forest_alg::CloudXYZ cloud, double tolerance_m, double minPoints,
                                         std::vector<ql_forest_alg::CloudXYZ>& trees);
