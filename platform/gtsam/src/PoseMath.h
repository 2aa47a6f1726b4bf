// Pose algebra on any scalar (doubles or Ceres dual numbers): composition,
// inverse, and the tangent-space maps with the rotation first,
//   Local(a, b)   = [Log(Ra^T Rb); Ra^T (tb - ta)]
//   Retract(a, d) = (Ra Exp(omega), ta + Ra v),   d = [omega; v],
// which are exact inverses of each other. The solvers keep a pose in a block
// of 7 doubles: tx, ty, tz, qx, qy, qz, qw.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <sophus/so3.hpp>

#include "Access.h"
#include "gtsam/Pose3.h"

namespace gtsam::detail {

template <class T>
using Vec3 = Eigen::Matrix<T, 3, 1>;
template <class T>
using Vec6 = Eigen::Matrix<T, 6, 1>;

template <class T>
struct PoseT {
  Sophus::SO3<T> R;
  Vec3<T> t;
};

constexpr int kPoseBlockSize = 7;

template <class T>
PoseT<T> blockPose(const T* b) {
  return {Sophus::SO3<T>(Eigen::Quaternion<T>(b[6], b[3], b[4], b[5])), Vec3<T>(b[0], b[1], b[2])};
}

template <class T>
void poseToBlock(const PoseT<T>& p, T* b) {
  const Eigen::Quaternion<T>& q = p.R.unit_quaternion();
  b[0] = p.t.x();
  b[1] = p.t.y();
  b[2] = p.t.z();
  b[3] = q.x();
  b[4] = q.y();
  b[5] = q.z();
  b[6] = q.w();
}

template <class T>
PoseT<T> compose(const PoseT<T>& a, const PoseT<T>& b) {
  return {a.R * b.R, a.t + a.R * b.t};
}

template <class T>
PoseT<T> inverse(const PoseT<T>& a) {
  const Sophus::SO3<T> Rinv = a.R.inverse();
  return {Rinv, -(Rinv * a.t)};
}

template <class T>
Vec6<T> local(const PoseT<T>& a, const PoseT<T>& b) {
  const Sophus::SO3<T> Rinv = a.R.inverse();
  Vec6<T> d;
  d.template head<3>() = (Rinv * b.R).log();
  d.template tail<3>() = Rinv * Vec3<T>(b.t - a.t);
  return d;
}

template <class T>
PoseT<T> retract(const PoseT<T>& a, const Vec6<T>& d) {
  return {a.R * Sophus::SO3<T>::exp(d.template head<3>()), a.t + a.R * Vec3<T>(d.template tail<3>())};
}

inline PoseT<double> toPoseT(const Pose3& p) {
  return {Sophus::SO3d(Access::quaternion(p.rotation())), p.translation()};
}

inline Pose3 fromPoseT(const PoseT<double>& p) {
  return Pose3(Access::rot3(p.R.unit_quaternion()), p.t);
}

}  // namespace gtsam::detail
