#pragma once
// Loop search at one key frame of the global map, shared by the optimisation
// stage and the tuning run: the cloud around the key frame, and the hand-over
// of that cloud to the loop closer with the loops it finds entered into the
// pose graph.
#include "loop/LoopClosure.h"
#include "map/OpGlobalMap.h"
#include "optimization/OpPoseOptimization.h"

#include <cstdint>

namespace mapmerge {

// The cloud around key frame g in world coordinates: the key's frame and the
// 49 frames before it that belong to the key's data set, those holding points
// moved by their current poses, thinned to a 0.1 m voxel grid. Null after the
// point-count log line when fewer than 25 frames hold points or fewer than
// 1000 points remain.
LoopCloud::Ptr key_local_cloud(OpGlobalMap& map, std::uint64_t g);

// Hands key frame g's local cloud, in the key frame's own coordinates, to the
// loop closer, adds every loop it finds to the pose graph (logged) and solves
// once when it found any. A key frame whose cloud is too small is skipped.
void close_loops_at_key(OpGlobalMap& map, OpPoseOptimization& optimizer, OpLoopClosure& closer, std::uint64_t g);

// Registers a loop candidate between key frames a and b on their local
// clouds in world coordinates (a's first: a too small cloud ends the attempt
// after its log line). b's cloud is aligned onto a's by GROR, then refined
// point to plane from there. True with relative = key b seen from key a.
bool register_loop_candidate(OpGlobalMap& map, std::uint64_t a, std::uint64_t b, Pose4d& relative);

}  // namespace mapmerge
