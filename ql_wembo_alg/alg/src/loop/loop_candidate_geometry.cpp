/*
 * Compares the direction of travel around a loop candidate with that around the current key frame,
 * then uses the angle to choose the submap's key frames. NaN marks an undefined angle: is_oblique
 * is false for it and submap_key_range takes the centred window.
 */
#include "loop/loop_candidate_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace loop_geometry {

double path_angle_degrees(const PoseList& key_poses, int i, int c, int near) {
  const int n = static_cast<int>(key_poses.size());
  if (i < 0 || c < 0 || i >= n || c >= n) return std::numeric_limits<double>::quiet_NaN();
  const auto position = [&](int k) -> Eigen::Vector3d { return key_poses[k].topRightCorner<3, 1>(); };
  const Eigen::Vector3d candidate = position(std::min(n - 1, c + near)) - position(std::max(0, c - near));
  // The window only looks back from i, while the candidate's reaches both ways.
  const Eigen::Vector3d current = position(i) - position(std::max(0, i - near));
  const double lengths = candidate.norm() * current.norm();
  // Written negated so that NaN lengths are caught too.
  if (!(lengths > 0.0)) return std::numeric_limits<double>::quiet_NaN();
  // Rounding can push the quotient just past 1, where acos gives NaN.
  const double cosine = std::clamp(candidate.dot(current) / lengths, -1.0, 1.0);
  return std::abs(std::acos(cosine)) * 180.0 / M_PI;
}

bool is_oblique(double angle) { return angle > kSameDirection && angle < kOppositeDirection; }

std::pair<int, int> submap_key_range(double angle, int c, int n, int near, bool vehicle_mode) {
  // With near 5 in vehicle mode s is 20, so candidate 50 at 10 degrees gives 30 .. 50.
  const int s = (vehicle_mode ? 4 : 2) * near;
  const int last = n - 1;
  if (angle < kSameDirection) return {std::max(0, c - s), std::min(last, c)};
  if (angle > kOppositeDirection) return {std::max(0, c), std::min(last, c + s)};
  return {std::max(0, c - near), std::min(last, c + near)};
}

}  // namespace loop_geometry
