#pragma once
// How far in height a loop may jump around a candidate: the floor depth plus
// the ceiling height of its surroundings, minus one metre.
#include "loop/LoopClosure.h"

#include <vector>

namespace mapmerge {

// cloud: the candidate's submap shifted so that the candidate key frame sits at
// the origin. Points with |x| or |y| of 3 m or more are left out; the rest are
// sorted into 0.6 m square cells, below (z <= 0) or above (z > 0) the origin.
// A lower cell whose top reaches above -0.5 m rules out its position; else its
// lowest depth counts for the floor. An upper cell counts its highest point for
// the ceiling when its lowest point is at 0.5 m or more. Each side is the
// median of its cells, or 20 m with fewer than 10 cells. The input is not
// changed.
double compute_dynamic_max_dist_diff_in_z_axis(const LoopCloud& cloud);

// The element at position size / 2 of values in ascending order (the upper
// median of an even count); values is reordered. 0 for an empty list.
float compute_median(std::vector<float>& values);

}  // namespace mapmerge
