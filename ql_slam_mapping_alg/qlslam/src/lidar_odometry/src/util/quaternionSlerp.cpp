/*
 * Blends two quaternions with weights from the angle between them, or from t alone when they
 * nearly coincide, and scales the sum to unit length.
 */
#include "util/quaternionSlerp.h"

#include <cmath>

namespace ql::qlslam_mapper {

QuaternionXyzw quaternionSlerp(const QuaternionXyzw& p, const QuaternionXyzw& q_in, double t) {
  QuaternionXyzw q = q_in;
  double d = p[0] * q[0] + p[1] * q[1] + p[2] * q[2] + p[3] * q[3];
  if (d < 0.0) {
    for (double& c : q) c = -c;
    d = -d;
  }
  // The threshold is the float nearest 0.99995, widened.
  constexpr double kLinearAbove = static_cast<double>(0.99995f);
  double w0 = 1.0 - t;
  double w1 = t;
  // For d = 0 and t = 0.5, theta is pi/2 and both weights are 0.7071. A NaN d also enters here.
  if (!(d > kLinearAbove)) {
    const double sin_theta = std::sqrt(1.0 - d * d);
    const double theta = std::atan2(sin_theta, d);
    w0 = std::sin((1.0 - t) * theta) / sin_theta;
    w1 = std::sin(t * theta) / sin_theta;
  }
  QuaternionXyzw r;
  double norm2 = 0.0;
  for (int i = 0; i < 4; ++i) {
    r[i] = w0 * p[i] + w1 * q[i];
    norm2 += r[i] * r[i];
  }
  // An all-zero sum is returned as it is, not divided by zero.
  if (norm2 > 0.0) {
    const double norm = std::sqrt(norm2);
    for (double& c : r) c /= norm;
  }
  return r;
}

}  // namespace ql::qlslam_mapper
