// Roll, pitch and yaw of a rotation quaternion, shared by map saving, the
// result container, the gravity factor and the live preview.
#pragma once

#include <Eigen/Geometry>

// The SLAM library has always exported this function; it keeps doing so (the
// merge library hides it at its link). Everything else here stays hidden.
#define QL_REGISTRATION_KEEP_EXPORTED __attribute__((visibility("default")))

// Angles in radians of the rotation R = Rz(yaw) * Ry(pitch) * Rx(roll) held by
// the unit quaternion q (Hamilton, scalar w): roll and yaw in [-pi, pi], pitch
// in [-pi/2, pi/2]. q is used as given (not normalised).
QL_REGISTRATION_KEEP_EXPORTED void quat_to_euler_rpy(const Eigen::Quaterniond& q, double& roll, double& pitch,
                                                     double& yaw);
