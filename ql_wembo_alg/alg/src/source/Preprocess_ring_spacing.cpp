// Per-ring spacing test of the scan thinning.
#include <cmath>

#include "wembo_refine/Preprocess.h"

bool Preprocess::ring_spacing_test(const PointType& point, double threshold) {
  // A ring number outside the table (or not a number at all) has no entry to
  // compare with; such a point is dropped rather than read or written past it.
  const float ring_value = point.normal_x;
  if (!std::isfinite(ring_value) || ring_value < 0.0f || ring_value >= static_cast<float>(kMaxLines)) return false;
  RingLastPoint& last = ring_last_points[static_cast<std::size_t>(static_cast<int>(ring_value))];
  const double dx = static_cast<double>(point.x) - last.x;
  const double dy = static_cast<double>(point.y) - last.y;
  const double dz = static_cast<double>(point.z) - last.z;
  if (dx * dx + dy * dy + dz * dz < threshold) return false;
  last.x = point.x;
  last.y = point.y;
  last.z = point.z;
  last.intensity = point.intensity;
  last.ring = static_cast<std::uint16_t>(static_cast<int>(ring_value));
  return true;
}
