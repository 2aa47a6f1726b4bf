// Position prior: residual W * (t - p_m).
#pragma once

#include <ceres/cost_function.h>

#include <Eigen/Core>

#include "registration/pose_block.h"

struct AutoDiffPositionCost {
  AutoDiffPositionCost(const Eigen::Vector3d& position_, const Eigen::Matrix3d& sqrt_information_)
      : position(position_), sqrt_information(sqrt_information_) {}

  template <typename T>
  bool operator()(const T* pose, T* residuals) const {
    const Eigen::Matrix<T, 3, 1> r =
        sqrt_information.cast<T>() * (pose_block_translation(pose) - position.cast<T>());
    for (int k = 0; k < 3; ++k) residuals[k] = r[k];
    return true;
  }

  // Defined in the library, so that the automatic derivatives of the functor
  // are compiled once there rather than in every unit that adds the cost.
  static ceres::CostFunction* Create(const Eigen::Vector3d& position, const Eigen::Matrix3d& sqrt_information);

  Eigen::Vector3d position;
  Eigen::Matrix3d sqrt_information;
};
