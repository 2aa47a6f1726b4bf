/*
 * Turns a rotation vector into a matrix with Rodrigues' formula.
 */
#include "wembo_refine/HBA_POSE.h"

#include <cmath>

#include "frontend/IKFoM/IKFoM_toolkit.h"

Eigen::Matrix3d hba_so3_exp(const Eigen::Vector3d& omega) {
  const double theta = omega.norm();
  // Dividing by theta needs a nonzero angle.
  if (theta <= 1e-7)
    return Eigen::Matrix3d::Identity();
  const Eigen::Matrix3d K = skew_symmetric3(omega / theta);
  return Eigen::Matrix3d::Identity() + std::sin(theta) * K + (1.0 - std::cos(theta)) * K * K;
}
