// Relative-pose residual between two pose blocks: the SE(3) logarithm of
// T_m^-1 * (T_i^-1 * T_j), translation part first, weighted by W (6x6).
// Both block quaternions are normalised, so scaling one changes nothing.
#pragma once

#include <ceres/cost_function.h>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <sophus/se3.hpp>

#include "registration/pose_block.h"

struct AutoDiffBetweenCost {
  // The measurement's rotation is the polar rotation factor of the affine's
  // 3x3 part, stored as a unit quaternion; its translation the last column.
  AutoDiffBetweenCost(const Eigen::Affine3d& relative_pose,
                      const Eigen::Matrix<double, 6, 6>& sqrt_information_)
      : measurement(Eigen::Quaterniond(relative_pose.rotation()).normalized(),
                    relative_pose.translation()),
        sqrt_information(sqrt_information_) {}

  template <typename T>
  bool operator()(const T* pose_i, const T* pose_j, T* residuals) const {
    const Sophus::SE3<T> t_i = pose_block_se3(pose_i);
    const Sophus::SE3<T> t_j = pose_block_se3(pose_j);
    const Sophus::SE3<T> error = measurement.cast<T>().inverse() * (t_i.inverse() * t_j);
    const Eigen::Matrix<T, 6, 1> r = sqrt_information.cast<T>() * error.log();
    for (int k = 0; k < 6; ++k) residuals[k] = r[k];
    return true;
  }

  // Defined in the library, so that the automatic derivatives of the functor
  // are compiled once there rather than in every unit that adds the cost.
  static ceres::CostFunction* Create(const Eigen::Affine3d& relative_pose,
                                     const Eigen::Matrix<double, 6, 6>& sqrt_information);

  Sophus::SE3d measurement;
  Eigen::Matrix<double, 6, 6> sqrt_information;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};
