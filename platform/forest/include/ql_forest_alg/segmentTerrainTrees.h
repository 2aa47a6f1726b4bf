#pragma once
// Terrain and tree segmentation of a height-normalised cloud (z is the height
// above the ground).
#include <vector>

#include "ql_forest_alg/ForestTypes.h"
#include "ql_forest_alg_export.h"

namespace ql_forest_alg {

// The nine settings in call order, with the values the host passes by default.
struct SegmentTerrainTreesDefaults {
  static constexpr int kMinTreePoints = 500;        // 1
  static constexpr float kTerrainHeight_m = 0.3f;   // 2
  static constexpr int kMinTrunkPoints = 20;        // 3
  static constexpr float kSearchRadius_m = 10.0f;   // 4
  static constexpr float kTrunkSliceMin_m = 1.0f;   // 5
  static constexpr float kTrunkSliceMax_m = 2.0f;   // 6
  static constexpr float kTrunkTolerance_m = 0.4f;  // 7
  static constexpr float kMaxTrunkWidth_m = 2.0f;   // 8
  static constexpr int kReserved = 0;               // 9
};

// Codes of segmentTerrainTrees besides 0.
constexpr int kSegmentEmptyCloud = 1;
constexpr int kSegmentBadSettings = 2;
constexpr int kSegmentInternalError = 3;

}  // namespace ql_forest_alg

// The settings, in order:
//  1 minTreePoints: a tree list with fewer points is dropped (its points are
//    then in no list); below 1 counts as 1.
//  2 terrainHeight_m: finite points with z below it are terrain.
//  3 minTrunkPoints: the fewest points of a trunk cluster that seeds a tree;
//    below 1 counts as 1.
//  4 searchRadius_m: a point above the terrain joins the seed nearest to it in
//    x, y when that seed is at most this far (x, y distance); > 0.
//  5, 6 trunkSliceMin_m, trunkSliceMax_m: the trunk slice, the points with
//    min <= z <= max; max > min.
//  7 trunkTolerance_m: Euclidean cluster tolerance of the trunk slice; > 0.
//  8 maxTrunkWidth_m: a slice cluster wider than this in x or y is no trunk
//    (a bush, a wall) and seeds nothing; > 0.
//  9 reserved: accepted and not used.
// Seeds: the slice's Euclidean clusters with at least minTrunkPoints points
// and at most maxTrunkWidth_m across, each represented by the x, y centroid of
// its points, in descending cluster size. Every finite point at or above
// terrainHeight_m (trunk-slice points included) joins its nearest seed within
// searchRadius_m. Lists hold indices into cloud in ascending order; trees are
// in seed order. Points with a non-finite coordinate are in no list.
//
// Result: 0 (also when no tree is found: trees then stays empty);
// kSegmentEmptyCloud for a cloud without a finite point; kSegmentBadSettings
// for a non-finite float setting or one outside the ranges above;
// kSegmentInternalError for an internal failure (out of memory). terrain and
// trees are cleared first. Never throws.
QL_FOREST_ALG_EXPORT int segmentTerrainTrees(const ql_forest_alg::CloudXYZI& cloud, std::vector<int>& terrain,
                                             std::vector<std::vector<int>>& trees, int minTreePoints,
                                             float terrainHeight_m, int minTrunkPoints, float searchRadius_m,
                                             float trunkSliceMin_m, float trunkSliceMax_m, float trunkTolerance_m,
                                             float maxTrunkWidth_m, int reserved);
