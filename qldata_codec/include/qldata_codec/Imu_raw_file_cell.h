#pragma once
#include <Eigen/Core>

// One sample of the scanner's IMU. The values are carried unchanged; `quat`
// keeps its four values in the order of the text file.
struct Imu_raw_file_cell {
  double timestamp = 0.0;
  Eigen::Vector4d quat = Eigen::Vector4d::Zero();
  Eigen::Vector3d vec_a = Eigen::Vector3d::Zero();
  Eigen::Vector3d vec_b = Eigen::Vector3d::Zero();
};
