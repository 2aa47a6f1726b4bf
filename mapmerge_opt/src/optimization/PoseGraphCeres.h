#pragma once
// OpPoseGraph on a Ceres problem. Each node is a PoseBlock (tx, ty, tz, qx,
// qy, qz, qw) on R^3 x unit quaternions; costs are the shared AutoDiff
// functors without loss functions; the solve uses sparse normal Cholesky.
//
// Every relative-pose edge carries one fixed square-root information,
// diag(100, 100, 100, 1000, 1000, 1000) (1 cm and 1 mrad weigh one unit):
// the variances handed to add_between_obs are not used. Position and rotation
// observations weigh each axis by 1 / sqrt(variance); non-positive variances
// are refused with a log line.
//
// Indices outside the node list and edges naming one node twice are refused
// with a log line (Ceres would abort the process on the latter).
#include "optimization/OpPoseGraph.h"

#include <ceres/manifold.h>
#include <ceres/problem.h>
#include <ceres/solver.h>

#include <array>
#include <memory>
#include <vector>

using PoseBlock = std::array<double, 7>;

// The pose of a block: rotation matrix of the stored quaternion (not
// normalised), translation from the first three values.
Pose4d pose_from_block(const PoseBlock& block);

class PoseGraphCeres final : public OpPoseGraph {
 public:
  PoseGraphCeres();
  ~PoseGraphCeres() override;
  PoseGraphCeres(const PoseGraphCeres&) = delete;
  PoseGraphCeres& operator=(const PoseGraphCeres&) = delete;

  int add_pose_with_odom(const Pose4d& pose) override;
  int add_pose(const Pose4d& pose) override;
  int add_pose_chain(const PoseQueue& poses, const Pose4d& end_pose) override;
  void add_between_obs(int index0, int index1, const Pose4d& relative_pose,
                       const PoseVariances6& variances) override;
  void add_pos_obs(int index, const Eigen::Vector3d& position, const Eigen::Vector3d& variances) override;
  // The quaternion is normalised; one of norm below 1e-10 is refused.
  void add_rot_obs(int index, const Eigen::Quaterniond& rotation, const Eigen::Vector3d& variances) override;
  void optimize() override;
  // An index outside the node list gives the identity, with a log line.
  Pose4d get_pose(int index) override;
  PoseQueue get_poses() override;

  // Inspection: residual blocks in all and on one node, whether a node is
  // held constant, and every residual at the current node values.
  int residual_block_count() const { return m_problem.NumResidualBlocks(); }
  int residual_blocks_on(int index) const;
  bool is_held(int index) const;
  std::vector<double> residuals();

 private:
  // Builds a block from the pose (polar rotation factor) and adds it to the
  // problem with the manifold.
  std::unique_ptr<PoseBlock> new_block(const Pose4d& pose);
  void add_between(PoseBlock* from, PoseBlock* to, const Pose4d& relative_pose);
  bool valid_index(int index, const char* operation) const;
  // The observation weight diag(1 / sqrt(variance)); refuses a variance that
  // is not a positive finite number (its weight would not exist).
  bool valid_variances(const Eigen::Vector3d& variances, Eigen::Matrix3d& weight, const char* operation) const;

  // The manifold outlives the problem that refers to it; the problem does not
  // own it, so a graph that never got a node frees it all the same.
  std::unique_ptr<ceres::Manifold> m_manifold;
  std::vector<std::unique_ptr<PoseBlock>> m_blocks;
  ceres::Problem m_problem;
  ceres::Solver::Summary m_summary;
};
