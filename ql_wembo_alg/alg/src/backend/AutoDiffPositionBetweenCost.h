// Residual W * (t_j - t_i - delta): a measured difference of two positions in
// world axes; neither orientation enters.
#pragma once

#include <ceres/cost_function.h>

#include <Eigen/Core>

#include "backend/pose_block.h"
#include "wembo_refine_export.h"

struct AutoDiffPositionBetweenCost {
  AutoDiffPositionBetweenCost(const Eigen::Vector3d& delta_, const Eigen::Matrix3d& sqrt_information_)
      : delta(delta_), sqrt_information(sqrt_information_) {}

  template <typename T>
  bool operator()(const T* pose_i, const T* pose_j, T* residuals) const {
    const Eigen::Matrix<T, 3, 1> e =
        pose_block_translation(pose_j) - pose_block_translation(pose_i) - delta.cast<T>();
    const Eigen::Matrix<T, 3, 1> r = sqrt_information.cast<T>() * e;
    for (int k = 0; k < 3; ++k) residuals[k] = r[k];
    return true;
  }

  // Defined in the library (exported for the tests), so that the automatic
  // derivatives of the functor are compiled once there.
  WEMBO_REFINE_EXPORT static ceres::CostFunction* Create(const Eigen::Vector3d& delta, const Eigen::Matrix3d& sqrt_information);

  Eigen::Vector3d delta;
  Eigen::Matrix3d sqrt_information;
};
