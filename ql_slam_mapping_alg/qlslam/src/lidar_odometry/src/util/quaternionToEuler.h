#pragma once
// Roll, pitch and yaw (radians) of a quaternion stored x, y, z, w, for the
// rotation Rz(yaw) * Ry(pitch) * Rx(roll). Pitch comes from the two-argument
// arc tangent, so it stays finite at +-90 degrees; a quaternion with a
// non-finite component gives a non-finite roll and yaw.
#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

QLSLAM_MAPPER_EXPORT void quaternionToEulerd(const double q[4], double& roll, double& pitch, double& yaw);
QLSLAM_MAPPER_EXPORT void quaternionToEulerf(const double q[4], float& roll, float& pitch, float& yaw);

}  // namespace ql::qlslam_mapper
