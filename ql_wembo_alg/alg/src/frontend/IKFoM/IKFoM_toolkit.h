// Compound filter states of the front end's iterated error-state Kalman
// filters and their manifold operations. A state keeps each rotation as a
// quaternion (x, y, z, w storage), while the error state, the Jacobians and the
// covariance use three dimensions per rotation.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "wembo_refine_export.h"

// Tells a filter which error-state rows belong to which kind of component.
// Entries are (error-state index, model index[, degrees of freedom]).
struct WEMBO_REFINE_EXPORT ComponentLists {
  std::vector<std::array<int32_t, 2>> sphere_list;  // always empty here
  std::vector<std::array<int32_t, 2>> rotation_list;
  std::vector<std::array<int32_t, 3>> vector_list;
  std::vector<std::array<int32_t, 3>> pose_list;  // always empty here

  // Appends (3, 3) and (6, 6): `rot` and `ext_rot` of both state kinds.
  void register_rotation_components();
  bool lists_empty() const {
    return sphere_list.empty() && rotation_list.empty() && vector_list.empty() && pose_list.empty();
  }
};

// 24 error dimensions: pos 0-2, rot 3-5, ext_rot 6-8, ext_pos 9-11, vel 12-14,
// gyro_bias 15-17, acc_bias 18-20, grav 21-23.
struct WEMBO_REFINE_EXPORT InputState : ComponentLists {
  static constexpr int DIM = 24;
  Eigen::Vector3d pos = Eigen::Vector3d::Zero();                // IMU position, world frame
  Eigen::Quaterniond rot = Eigen::Quaterniond::Identity();      // IMU attitude, body to world
  Eigen::Quaterniond ext_rot = Eigen::Quaterniond::Identity();  // LiDAR to IMU rotation
  Eigen::Vector3d ext_pos = Eigen::Vector3d::Zero();            // LiDAR origin in the IMU frame
  Eigen::Vector3d vel = Eigen::Vector3d::Zero();                // world frame
  Eigen::Vector3d gyro_bias = Eigen::Vector3d::Zero();
  Eigen::Vector3d acc_bias = Eigen::Vector3d::Zero();
  Eigen::Vector3d grav = Eigen::Vector3d::Zero();  // world frame

  InputState() = default;
  InputState(const Eigen::Vector3d& pos_, const Eigen::Quaterniond& rot_, const Eigen::Quaterniond& ext_rot_, const Eigen::Vector3d& ext_pos_,
             const Eigen::Vector3d& vel_, const Eigen::Vector3d& gyro_bias_, const Eigen::Vector3d& acc_bias_, const Eigen::Vector3d& grav_)
      : pos(pos_), rot(rot_), ext_rot(ext_rot_), ext_pos(ext_pos_), vel(vel_), gyro_bias(gyro_bias_), acc_bias(acc_bias_), grav(grav_) {}

  void register_vect_components();

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

// 30 error dimensions: pos 0-2, rot 3-5, ext_rot 6-8, ext_pos 9-11, vel 12-14,
// ang_vel 15-17, lin_acc 18-20, grav 21-23, gyro_bias 24-26, acc_bias 27-29.
struct WEMBO_REFINE_EXPORT OutputState : ComponentLists {
  static constexpr int DIM = 30;
  Eigen::Vector3d pos = Eigen::Vector3d::Zero();
  Eigen::Quaterniond rot = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond ext_rot = Eigen::Quaterniond::Identity();
  Eigen::Vector3d ext_pos = Eigen::Vector3d::Zero();
  Eigen::Vector3d vel = Eigen::Vector3d::Zero();
  Eigen::Vector3d ang_vel = Eigen::Vector3d::Zero();  // body angular velocity
  Eigen::Vector3d lin_acc = Eigen::Vector3d::Zero();  // body specific force (bias-free accelerometer reading)
  Eigen::Vector3d grav = Eigen::Vector3d::Zero();
  Eigen::Vector3d gyro_bias = Eigen::Vector3d::Zero();
  Eigen::Vector3d acc_bias = Eigen::Vector3d::Zero();

  OutputState() = default;
  OutputState(const Eigen::Vector3d& pos_, const Eigen::Quaterniond& rot_, const Eigen::Quaterniond& ext_rot_, const Eigen::Vector3d& ext_pos_,
              const Eigen::Vector3d& vel_, const Eigen::Vector3d& ang_vel_, const Eigen::Vector3d& lin_acc_, const Eigen::Vector3d& grav_,
              const Eigen::Vector3d& gyro_bias_, const Eigen::Vector3d& acc_bias_)
      : pos(pos_), rot(rot_), ext_rot(ext_rot_), ext_pos(ext_pos_), vel(vel_), ang_vel(ang_vel_), lin_acc(lin_acc_), grav(grav_), gyro_bias(gyro_bias_), acc_bias(acc_bias_) {}

  void register_vect_components();

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

// Input of the input filter's process model.
struct WEMBO_REFINE_EXPORT ImuInput : ComponentLists {
  Eigen::Vector3d acc = Eigen::Vector3d::Zero();
  Eigen::Vector3d gyro = Eigen::Vector3d::Zero();
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

using InputVector = Eigen::Matrix<double, InputState::DIM, 1>;
using OutputVector = Eigen::Matrix<double, OutputState::DIM, 1>;

// x = x ⊞ (s · delta). Vector components add, rotations go through so3_boxplus;
// the component lists are not consulted.
WEMBO_REFINE_EXPORT void state_boxplus(InputState& x, const InputVector& delta, double s);
WEMBO_REFINE_EXPORT void output_state_boxplus(OutputState& x, const OutputVector& delta, double s);

// q = q ⊗ exp(s · v / 2): the increment acts in the body frame; q is not renormalised.
WEMBO_REFINE_EXPORT void so3_boxplus(Eigen::Quaterniond& q, const Eigen::Vector3d& v, double s);

// Unit quaternion of exp(s · v) seen as a half-angle vector: returns the scalar
// part and writes the vector part. Small angles use a truncated series.
WEMBO_REFINE_EXPORT double so3_exp_quaternion(const Eigen::Vector3d& v, double s, Eigen::Vector3d& vector_part);

WEMBO_REFINE_EXPORT Eigen::Matrix3d so3_left_jacobian(const Eigen::Vector3d& v);
WEMBO_REFINE_EXPORT Eigen::Matrix3d skew_symmetric3(const Eigen::Vector3d& v);

// Rotation matrix of a stored quaternion, normalised first; a zero quaternion is
// used as stored.
WEMBO_REFINE_EXPORT Eigen::Matrix3d normalized_rotation(const Eigen::Quaterniond& q);
