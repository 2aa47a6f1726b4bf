#pragma once
// Registration of a key cloud onto a submap by PCL's ICP with normals, for the
// distance search of loop candidates.
#include "loop/LoopClosure.h"

#include <utility>

namespace mapmerge {

// Copies of source and target are thinned to one point per voxel of edge
// leaf_size, given normals (10 nearest neighbours, 3 threads) and registered
// from the identity (point-to-plane, correspondences within 3 m and
// reciprocal, at most 100 iterations, transformation epsilon 1e-4). Returns
// (true, the correction that moves source onto target) when the registration
// converged, else (false, identity); an empty cloud on either side never
// converges. The fitness is not consulted. The inputs are not changed.
std::pair<bool, Pose4d> icp_with_normals_align(const LoopCloud& source, const LoopCloud& target, double leaf_size);

}  // namespace mapmerge
