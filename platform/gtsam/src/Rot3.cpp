/*
 * Builds rotations from roll, pitch and yaw or from quaternion components, and reads the angles
 * back. The state is one quaternion, which both factories normalise before storing it; the three
 * angle getters each derive the matrix from it afresh.
 */
#include "gtsam/Rot3.h"

#include <spdlog/spdlog.h>

#include <cmath>

#include <sophus/so3.hpp>

namespace gtsam {

Rot3::Rot3() : q_(Eigen::Quaterniond::Identity()) {}

Rot3 Rot3::RzRyRx(double roll, double pitch, double yaw) {
  const Eigen::Quaterniond q = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX());
  return Rot3(q.normalized());
}

Rot3 Rot3::Quaternion(double w, double x, double y, double z) {
  const Eigen::Quaterniond q(w, x, y, z);
  // Finite entries can overflow here: 1e200 squares to infinity, so it also ends as the identity.
  const double n2 = q.squaredNorm();
  // The same bound as the Lie-group layer: below it (or for a NaN or an
  // infinite entry) the quaternion has no direction to keep.
  if (!(n2 >= Sophus::detail::kMinQuaternionNorm * Sophus::detail::kMinQuaternionNorm) || !std::isfinite(n2)) {
    spdlog::warn("Rot3::Quaternion: quaternion ({}, {}, {}, {}) cannot be normalised, using the identity", w, x, y, z);
    return Rot3();
  }
  return Rot3(q.normalized());
}

double Rot3::roll() const {
  const Eigen::Matrix3d R = matrix();
  return std::atan2(R(2, 1), R(2, 2));
}

double Rot3::pitch() const {
  const Eigen::Matrix3d R = matrix();
  // The root is |cos(pitch)|, so the result stays within +-90 degrees: a pitch of 2.0 rad given to
  // RzRyRx reads back as about 1.14, with roll and yaw half a turn away.
  return std::atan2(-R(2, 0), std::sqrt(R(2, 1) * R(2, 1) + R(2, 2) * R(2, 2)));
}

double Rot3::yaw() const {
  const Eigen::Matrix3d R = matrix();
  return std::atan2(R(1, 0), R(0, 0));
}

Eigen::Matrix3d Rot3::matrix() const { return q_.toRotationMatrix(); }

}  // namespace gtsam
