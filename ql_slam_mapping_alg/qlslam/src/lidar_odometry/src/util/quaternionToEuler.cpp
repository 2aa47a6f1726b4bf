/*
 * Reorders x, y, z, w into the w, x, y, z order of Eigen's constructor for the shared angle
 * conversion; the float variant computes in double and narrows only the results.
 */
#include "util/quaternionToEuler.h"

#include <Eigen/Geometry>

#include "registration/quat_to_euler_rpy.h"

namespace ql::qlslam_mapper {

void quaternionToEulerd(const double q[4], double& roll, double& pitch, double& yaw) {
  quat_to_euler_rpy(Eigen::Quaterniond(q[3], q[0], q[1], q[2]), roll, pitch, yaw);
}

void quaternionToEulerf(const double q[4], float& roll, float& pitch, float& yaw) {
  double r = 0.0, p = 0.0, y = 0.0;
  quaternionToEulerd(q, r, p, y);
  roll = static_cast<float>(r);
  pitch = static_cast<float>(p);
  yaw = static_cast<float>(y);
}

}  // namespace ql::qlslam_mapper
