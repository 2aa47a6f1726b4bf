// A corrected pose from the control-point matching: the frame (pose-graph
// vertex) it belongs to and the body pose that frame should have.
#pragma once

#include <Eigen/Core>

struct MarkPoseConstraint {
  int pose_index = 0;
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};
