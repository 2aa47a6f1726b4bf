// Record that a measurement callback of the front-end filters fills for one
// update: LiDAR point-to-plane rows, the IMU, GNSS and attitude residuals.
#pragma once

#include <array>

#include <Eigen/Core>

struct FilterMeasurement {
  bool valid = true;                                                               // set true before each call; a LiDAR model clears it when no point is usable
  double noise = 0.0;                                                              // variance of one LiDAR point residual
  Eigen::VectorXd residual;                                                        // m LiDAR residuals
  Eigen::Matrix<double, Eigen::Dynamic, 12> jacobian;                              // m rows over error-state entries 0-11
  Eigen::Matrix<double, 6, 1> imu_residual = Eigen::Matrix<double, 6, 1>::Zero();  // gyro x y z, acc x y z
  Eigen::Matrix<double, 6, 1> imu_noise = Eigen::Matrix<double, 6, 1>::Zero();
  std::array<bool, 6> saturated{};
  Eigen::Vector3d gnss_residual = Eigen::Vector3d::Zero();
  Eigen::Vector3d gnss_noise = Eigen::Vector3d::Zero();
  Eigen::Vector3d attitude_residual = Eigen::Vector3d::Zero();
  Eigen::Vector3d attitude_noise = Eigen::Vector3d::Zero();
  Eigen::Matrix3d attitude_jacobian = Eigen::Matrix3d::Identity();

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};
