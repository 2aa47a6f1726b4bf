// The 7-double pose block shared by the pose graph, the point-to-plane
// registration and the GNSS transform: tx, ty, tz, qx, qy, qz, qw (translation,
// then the quaternion with its scalar last), mapping body coordinates into
// world coordinates. Helpers to read a block inside a cost functor and to
// convert between blocks and affine poses.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <sophus/se3.hpp>

constexpr int kPoseBlockSize = 7;

// Quaternion of a block, taken as stored (not normalised).
template <typename T>
Eigen::Quaternion<T> pose_block_quaternion(const T* block) {
  return Eigen::Quaternion<T>(block[6], block[3], block[4], block[5]);
}

template <typename T>
Eigen::Matrix<T, 3, 1> pose_block_translation(const T* block) {
  return Eigen::Matrix<T, 3, 1>(block[0], block[1], block[2]);
}

// Rigid transform of a block; the quaternion is divided by its norm.
template <typename T>
Sophus::SE3<T> pose_block_se3(const T* block) {
  return Sophus::SE3<T>(pose_block_quaternion(block), pose_block_translation(block));
}

// Fills a block from an affine pose: the translation column, and the
// quaternion of the rotation factor of the polar decomposition of the 3x3
// part (so a slightly scaled or sheared matrix enters as its nearest
// rotation). The quaternion is stored as converted, not normalised again.
inline void affine_to_pose_block(const Eigen::Affine3d& pose, double* block) {
  const Eigen::Quaterniond q(pose.rotation());
  block[0] = pose.translation().x();
  block[1] = pose.translation().y();
  block[2] = pose.translation().z();
  block[3] = q.x();
  block[4] = q.y();
  block[5] = q.z();
  block[6] = q.w();
}

// Affine pose of a block: rotation matrix of the stored quaternion (not
// normalised), translation from the first three values.
inline Eigen::Affine3d pose_block_to_affine(const double* block) {
  Eigen::Affine3d pose = Eigen::Affine3d::Identity();
  pose.linear() = pose_block_quaternion(block).toRotationMatrix();
  pose.translation() = pose_block_translation(block);
  return pose;
}
