// Orientation prior: residual W * LogSO3(R(q)^-1 * R(q_m)), with both rotation
// matrices taken from the quaternions as stored (not normalised).
#pragma once

#include <ceres/cost_function.h>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/LU>
#include <sophus/so3.hpp>

#include "registration/pose_block.h"

struct AutoDiffRotationCost {
  // The measured quaternion is kept unchanged; it should be of unit length.
  AutoDiffRotationCost(const Eigen::Quaterniond& rotation_, const Eigen::Matrix3d& sqrt_information_)
      : rotation(rotation_), sqrt_information(sqrt_information_) {}

  template <typename T>
  bool operator()(const T* pose, T* residuals) const {
    const Eigen::Matrix<T, 3, 3> r_block = pose_block_quaternion(pose).toRotationMatrix();
    const Eigen::Matrix<T, 3, 3> r_measured = rotation.cast<T>().toRotationMatrix();
    const Eigen::Matrix<T, 3, 3> m = r_block.inverse() * r_measured;
    const Eigen::Matrix<T, 3, 1> r = sqrt_information.cast<T>() * Sophus::SO3<T>(m).log();
    for (int k = 0; k < 3; ++k) residuals[k] = r[k];
    return true;
  }

  // Defined in the library, so that the automatic derivatives of the functor
  // are compiled once there rather than in every unit that adds the cost.
  static ceres::CostFunction* Create(const Eigen::Quaterniond& rotation, const Eigen::Matrix3d& sqrt_information);

  Eigen::Quaterniond rotation;
  Eigen::Matrix3d sqrt_information;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};
