// Geometry of a distance-found loop candidate: the angle between the paths
// through the candidate and through the current key frame, and the key frames
// whose scans make up the candidate's submap.
#pragma once

#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

#include "wembo_refine_export.h"

namespace loop_geometry {

using PoseList = std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>>;

// Below this angle (degrees) the two paths run the same way, above
// kOppositeDirection the opposite way; in between (bounds excluded) the
// path is oblique.
constexpr double kSameDirection = 35.0;
constexpr double kOppositeDirection = 145.0;

// Angle in degrees between the candidate's direction p[min(n-1, c+near)] -
// p[max(0, c-near)] and the current one p[i] - p[max(0, i-near)], p the key
// positions. NaN when a direction has zero length or an index is outside.
WEMBO_REFINE_EXPORT double path_angle_degrees(const PoseList& key_poses, int i, int c, int near);

// Whether the search stops at this angle (only with the path check on).
WEMBO_REFINE_EXPORT bool is_oblique(double angle);

// First and last key frame of the candidate's submap among n key frames:
// same direction c - s .. c, opposite direction c .. c + s (s = 4 near in
// vehicle mode, else 2 near), otherwise c - near .. c + near; clamped to
// 0 .. n - 1.
WEMBO_REFINE_EXPORT std::pair<int, int> submap_key_range(double angle, int c, int n, int near, bool vehicle_mode);

}  // namespace loop_geometry
