#pragma once
// Pose helpers of the pose-graph, optimisation and loop-closure tests: poses
// of the merge's 4x4 form and their comparison.
#include "map/OpGlobalMap.h"

#include <Eigen/Geometry>

namespace pose_test {

// A pose at (x, y, z) turned by yaw (radians) about z.
inline Pose4d makePose(double x, double y, double z, double yaw) {
  Eigen::Affine3d p = Eigen::Affine3d::Identity();
  p.linear() = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  p.translation() = Eigen::Vector3d(x, y, z);
  return p.matrix();
}

inline Eigen::Vector3d translationOf(const Pose4d& p) { return p.block<3, 1>(0, 3); }

// The largest difference between two matrices, entry by entry.
inline double maxDiff(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) { return (a - b).cwiseAbs().maxCoeff(); }

}  // namespace pose_test
