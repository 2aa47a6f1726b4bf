#pragma once
// Height normalisation: the offset that takes each point of two clouds to its
// height above a terrain model made from the first (ground) cloud.
#include <vector>

#include "ql_forest_alg/ForestTypes.h"
#include "ql_forest_alg_export.h"

// Terrain model: the ground points are binned into square cells of edge
// cellSize_m (x, y); each cell keeps its lowest ground point (x, y and z). The
// terrain height at (x, y) is the inverse-distance mean (weights 1 / d, d the
// x, y distance) of the cell points within searchRadius_m of (x, y), taking
// at most the 8 nearest; at the very position of a cell point (d below a
// micrometre) it is that point's z.
//
// groundOffsets and offGroundOffsets get one offset per point of ground and
// offGround, in point order: offset = -terrain height, so z + offset is the
// point's height above the ground. A point with a non-finite coordinate gets
// offset 0 (no height can be given; its z stays as it is). A null offGround
// counts as an empty cloud. Both vectors are cleared first and stay empty on
// failure.
//
// Result:
//    0 success;
//   -1 ground null or without a finite point;
//   -2 a (finite) point has no cell point within searchRadius_m;
//   -3 searchRadius_m or cellSize_m not a positive finite number (checked first);
//   -4 an internal failure (out of memory).
// The host passes 100.0 and 0.2. Never throws.
QL_FOREST_ALG_EXPORT int heightNormlizedIndex(ql_forest_alg::CloudXYZI::Ptr ground, ql_forest_alg::CloudXYZI::Ptr offGround,
                                              std::vector<float>& groundOffsets, std::vector<float>& offGroundOffsets,
                                              float searchRadius_m, float cellSize_m);
