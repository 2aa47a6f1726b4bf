// Exponential barrier that keeps the GNSS transform block near its value when
// it was added: with xi = Log(T_g^-1 * T_0) (translation part first),
// r_k = exp(w_k * xi_k^2) / 10, w = 200 on translation and 100 on rotation.
// Each residual is 0.1 at the initial value and grows steeply beyond.
#pragma once

#include <ceres/cost_function.h>

#include <Eigen/Core>
#include <cmath>
#include <sophus/se3.hpp>

#include "backend/pose_block.h"
#include "wembo_refine_export.h"

struct AutoDiffGpsTransCost {
  // The pointed-to 7 values (pose-block layout) must outlive the functor and
  // stay unchanged while it is evaluated.
  explicit AutoDiffGpsTransCost(const double* initial_transform_) : initial_transform(initial_transform_) {}

  template <typename T>
  bool operator()(const T* gnss_transform, T* residuals) const {
    using std::exp;
    static constexpr double kWeights[6] = {200.0, 200.0, 200.0, 100.0, 100.0, 100.0};
    const Sophus::SE3<T> t_g = pose_block_se3(gnss_transform);
    const Sophus::SE3<T> t_0 = pose_block_se3(initial_transform).template cast<T>();
    const Eigen::Matrix<T, 6, 1> xi = (t_g.inverse() * t_0).log();
    for (int k = 0; k < 6; ++k) residuals[k] = exp(T(kWeights[k]) * xi[k] * xi[k]) / T(10);
    return true;
  }

  // Defined in the library (exported for the tests), so that the automatic
  // derivatives of the functor are compiled once there.
  WEMBO_REFINE_EXPORT static ceres::CostFunction* Create(const double* initial_transform);

  const double* initial_transform;
};
