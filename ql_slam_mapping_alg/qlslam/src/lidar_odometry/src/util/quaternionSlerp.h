#pragma once
// Spherical interpolation of two unit quaternions stored x, y, z, w, shared by
// the IMU interpolation and de-skew of the scan delivery and the pose
// interpolation of the map optimisation.
#include <array>

#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

using QuaternionXyzw = std::array<double, 4>;

// The rotation a fraction t of the way from p to q along the shorter arc (q is
// negated when p . q < 0), normalised. Nearly equal quaternions (p . q above
// the single-precision value of 0.99995) interpolate linearly, where the
// spherical weights would divide by a vanishing sine.
QLSLAM_MAPPER_EXPORT QuaternionXyzw quaternionSlerp(const QuaternionXyzw& p, const QuaternionXyzw& q, double t);

}  // namespace ql::qlslam_mapper
