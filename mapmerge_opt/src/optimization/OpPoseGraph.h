#pragma once
// The pose graph of the merge: one node per trajectory pose, relative-pose
// edges (odometry, loops, breakpoints) and absolute position and rotation
// observations, solved as one least-squares problem. A node index is the
// position of the node in insertion order.
#include "map/OpGlobalMap.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

using PoseVariances6 = Eigen::Matrix<double, 6, 1>;

class OpPoseGraph {
 public:
  virtual ~OpPoseGraph() = default;

  // A node linked to the previous one by an odometry edge; the first node of
  // a graph is held constant instead. Returns the new node's index.
  virtual int add_pose_with_odom(const Pose4d& pose) = 0;
  // A free node: neither held nor linked.
  virtual int add_pose(const Pose4d& pose) = 0;
  // A chain held at poses.front() and at end_pose (which takes the place of
  // poses.back()), linked by the chain's own relative motions. Returns the
  // index of the last node (node count - 1).
  virtual int add_pose_chain(const PoseQueue& poses, const Pose4d& end_pose) = 0;
  // relative_pose is node index1 seen from node index0.
  virtual void add_between_obs(int index0, int index1, const Pose4d& relative_pose,
                               const PoseVariances6& variances) = 0;
  virtual void add_pos_obs(int index, const Eigen::Vector3d& position, const Eigen::Vector3d& variances) = 0;
  virtual void add_rot_obs(int index, const Eigen::Quaterniond& rotation, const Eigen::Vector3d& variances) = 0;
  virtual void optimize() = 0;
  virtual Pose4d get_pose(int index) = 0;
  virtual PoseQueue get_poses() = 0;
};
