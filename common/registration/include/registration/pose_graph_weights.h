// Weights of the pose-graph costs: the one square-root information shared by
// every relative-pose edge, and the square-root information of a 3-axis
// observation from its variances.
#pragma once

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/LU>
#include <cmath>

// The lower Cholesky factor of the inverse of diag(1e-4, 1e-4, 1e-4, 1e-6,
// 1e-6, 1e-6), that is diag(100, 100, 100, 1000, 1000, 1000): 1 cm and 1 mrad
// weigh one unit. Computed once per process (thread-safe static), then only
// read.
inline const Eigen::Matrix<double, 6, 6>& relative_pose_weight() {
  static const Eigen::Matrix<double, 6, 6> weight = [] {
    Eigen::Matrix<double, 6, 1> variances;
    variances << 1e-4, 1e-4, 1e-4, 1e-6, 1e-6, 1e-6;
    const Eigen::Matrix<double, 6, 6> information = Eigen::Matrix<double, 6, 6>(variances.asDiagonal()).inverse();
    return Eigen::Matrix<double, 6, 6>(information.llt().matrixL());
  }();
  return weight;
}

// Lower Cholesky factor of the inverse of diag(variances), diag(1/sqrt(v));
// false when a variance is not a positive finite number (the weight would not
// exist).
inline bool weight_from_variances(const Eigen::Vector3d& variances, Eigen::Matrix3d& weight) {
  for (int k = 0; k < 3; ++k) {
    if (!(variances[k] > 0.0) || !std::isfinite(variances[k])) return false;
  }
  const Eigen::Matrix3d information = Eigen::Matrix3d(variances.asDiagonal()).inverse();
  weight = information.llt().matrixL();
  return true;
}
