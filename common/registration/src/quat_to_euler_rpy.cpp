#include "registration/quat_to_euler_rpy.h"

#include <algorithm>
#include <cmath>

void quat_to_euler_rpy(const Eigen::Quaterniond& q, double& roll, double& pitch, double& yaw) {
  const double x = q.x(), y = q.y(), z = q.z(), w = q.w();
  roll = std::atan2(2.0 * (x * w + y * z), 1.0 - 2.0 * (x * x + y * y));
  // The two-argument form keeps full precision near +-90 degrees, where asin
  // would not. At exactly +-90 degrees rounding can push 1 -+ 2c a few ulps
  // below zero; clamping keeps the square roots (and the pitch) finite.
  const double c = y * w - x * z;
  const double a = std::sqrt(std::max(0.0, 1.0 + 2.0 * c));
  const double b = std::sqrt(std::max(0.0, 1.0 - 2.0 * c));
  pitch = 2.0 * std::atan2(a, b) - M_PI / 2.0;
  if (pitch > M_PI) pitch -= 2.0 * M_PI;
  if (pitch < -M_PI) pitch += 2.0 * M_PI;
  yaw = std::atan2(2.0 * (z * w + x * y), 1.0 - 2.0 * (y * y + z * z));
}
