#pragma once
// Split of a forest cloud into ground and vegetation.
#include "ql_forest_alg/ForestTypes.h"
#include "ql_forest_alg_export.h"

namespace ql_forest_alg {
// Edge of the square x, y cells whose lowest point gives the local ground.
constexpr float kGroundCell_m = 0.5f;
// A point at most this far above its cell's lowest point is ground: a 15
// degree slope rises about 0.19 m across a cell's diagonal, the rest is room
// for noise.
constexpr float kGroundBand_m = 0.3f;
}  // namespace ql_forest_alg

// ground and vegetation are cleared, then get the finite points of cloud in
// their order: ground when z - (lowest z of its cell) <= kGroundBand_m, else
// vegetation. Points with a non-finite coordinate are in neither. False (both
// empty) for a cloud without a finite point or an internal failure. Never
// throws.
QL_FOREST_ALG_EXPORT bool forestClassGroundAndVege(ql_forest_alg::CloudXYZI cloud, ql_forest_alg::CloudXYZI& ground,
                                                   ql_forest_alg::CloudXYZI& vegetation);
