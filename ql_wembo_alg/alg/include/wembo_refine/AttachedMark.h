// A mark placed on the trajectory: the two consecutive poses whose times
// enclose the mark time, where between them the mark lies, the motor angles
// used at each, and the two pedestal poses they give.
#pragma once

#include <Eigen/Core>

struct AttachedMark {
  double motor_angle_prev = 0.0;                            // degrees, at the earlier pose; 0 unless M2
  double motor_angle_cur = 0.0;                             // degrees, at the later pose; 0 unless M2
  int prev_index = 0;                                       // earlier pose in the run's pose list
  int cur_index = 0;                                        // later pose
  double factor = 0.0;                                      // mark time between the two pose times, in (0, 1)
  Eigen::Matrix4d pose_prev = Eigen::Matrix4d::Identity();  // pedestal pose at the earlier pose
  Eigen::Matrix4d pose_cur = Eigen::Matrix4d::Identity();   // pedestal pose at the later pose

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};
