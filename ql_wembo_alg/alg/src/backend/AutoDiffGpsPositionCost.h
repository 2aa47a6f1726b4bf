// GNSS position residual on a vertex, the GNSS-to-world transform and the GNSS
// time offset tau:
//   measured point   Q = R(q_g) * (A - tau * B) + t_g
//   predicted point  P = t_v + R(q_v) * C + R(q_v * q_D * q_theta) * E
//   residual         L * (P - Q)
// A and B are the GNSS position and velocity in GNSS axes; C is a lever arm in
// vertex axes; E a second lever arm in the mount frame, which is rotated by D
// into vertex axes after being turned by -theta degrees about its y axis.
// Quaternions are used as stored.
#pragma once

#include <ceres/cost_function.h>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cmath>

#include "backend/pose_block.h"
#include "wembo_refine_export.h"

struct AutoDiffGpsPositionCost {
  AutoDiffGpsPositionCost(const Eigen::Vector3d& gnss_position_, const Eigen::Vector3d& gnss_velocity_,
                          double angle_deg, const Eigen::Vector3d& offset_body_,
                          const Eigen::Matrix3d& rotation_mount_, const Eigen::Vector3d& offset_mount_,
                          const Eigen::Matrix3d& sqrt_information_)
      : gnss_position(gnss_position_),
        gnss_velocity(gnss_velocity_),
        angle(angle_deg),
        offset_body(offset_body_),
        rotation_mount(rotation_mount_),
        offset_mount(offset_mount_),
        sqrt_information(sqrt_information_) {}

  template <typename T>
  bool operator()(const T* vertex, const T* gnss_transform, const T* time_offset, T* residuals) const {
    using Vec3 = Eigen::Matrix<T, 3, 1>;
    const Vec3 measured = pose_block_quaternion(gnss_transform).toRotationMatrix() *
                              (gnss_position.cast<T>() - time_offset[0] * gnss_velocity.cast<T>()) +
                          pose_block_translation(gnss_transform);

    const double tilt_rad = -angle * M_PI / 180.0;
    const Eigen::Quaterniond q_theta(Eigen::AngleAxisd(0.0, Eigen::Vector3d::UnitZ()) *
                                     Eigen::AngleAxisd(tilt_rad, Eigen::Vector3d::UnitY()) *
                                     Eigen::AngleAxisd(0.0, Eigen::Vector3d::UnitX()));
    const Eigen::Quaterniond q_mount_tilt = Eigen::Quaterniond(rotation_mount) * q_theta;
    const Eigen::Quaternion<T> q_v = pose_block_quaternion(vertex);
    const Eigen::Quaternion<T> q_c = q_v * q_mount_tilt.cast<T>();
    const Vec3 predicted = q_v.toRotationMatrix() * offset_body.cast<T>() + pose_block_translation(vertex) +
                           q_c.toRotationMatrix() * offset_mount.cast<T>();

    const Vec3 r = sqrt_information.cast<T>() * (predicted - measured);
    for (int k = 0; k < 3; ++k) residuals[k] = r[k];
    return true;
  }

  // Defined in the library (exported for the tests), so that the automatic
  // derivatives of the functor are compiled once there.
  WEMBO_REFINE_EXPORT static ceres::CostFunction* Create(const Eigen::Vector3d& gnss_position, const Eigen::Vector3d& gnss_velocity,
                                                         double angle_deg, const Eigen::Vector3d& offset_body,
                                                         const Eigen::Matrix3d& rotation_mount, const Eigen::Vector3d& offset_mount,
                                                         const Eigen::Matrix3d& sqrt_information);

  Eigen::Vector3d gnss_position;
  Eigen::Vector3d gnss_velocity;
  double angle;  // degrees
  Eigen::Vector3d offset_body;
  Eigen::Matrix3d rotation_mount;
  Eigen::Vector3d offset_mount;
  Eigen::Matrix3d sqrt_information;
};
