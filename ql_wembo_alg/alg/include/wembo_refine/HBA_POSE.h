// One pose of a bundle-adjustment window and the window's dimensions.
#pragma once

#include <array>
#include <cstdint>

#include <Eigen/Core>

#include "wembo_refine_export.h"

struct HBA_POSE {
  double lead = 0.0;
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();  // world from body
  Eigen::Vector3d position = Eigen::Vector3d::Zero();      // body origin in the world
  // Carried along unchanged by the optimiser.
  std::array<Eigen::Vector3d, 3> extras = {Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                                           Eigen::Vector3d::Zero()};
  Eigen::Vector3d gravity = Eigen::Vector3d(0.0, 0.0, -9.81);
};

struct HBA_DIMS {
  std::int32_t window_size = 0;      // W, poses of the window
  std::int32_t jacobian_length = 0;  // 6 W, order of the normal equations
  std::int32_t state_length = 0;     // 15 W
};

// Rotation matrix of a rotation vector; the identity for a length of 1e-7 or less.
WEMBO_REFINE_EXPORT Eigen::Matrix3d hba_so3_exp(const Eigen::Vector3d& omega);
