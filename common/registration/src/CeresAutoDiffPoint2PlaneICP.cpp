/*
 * Keeps one pose block and the Ceres problem that refines it in place. The initial pose has to be
 * set first: until then residuals are refused and a solve does nothing. Reading the pose returns
 * whatever the block holds at that moment.
 */
#include "registration/CeresAutoDiffPoint2PlaneICP.h"

#include <ceres/product_manifold.h>
#include <spdlog/spdlog.h>

#include "registration/AutoDiffPoint2PlaneCost.h"
#include "registration/pose_block.h"

namespace {

// A point 0.01 away from the plane along a unit normal gives a residual of 1.
constexpr double kPoint2PlaneWeight = 100.0;

}  // namespace

void CeresAutoDiffPoint2PlaneICP::setInitialPose(const Eigen::Affine3d& initial) {
  affine_to_pose_block(initial, pose);
  if (pose_added) return;  // the block is in the problem already; only its value changes
  // The problem stores the address of pose and owns the manifold, whose quaternion order x, y, z,
  // w matches entries 3 to 6.
  problem.AddParameterBlock(
      pose, kPoseBlockSize,
      new ceres::ProductManifold<ceres::EuclideanManifold<3>, ceres::EigenQuaternionManifold>());
  pose_added = true;
}

void CeresAutoDiffPoint2PlaneICP::addPoint2PlaneResidual(const Eigen::Vector3d& plane_point,
                                                         const Eigen::Vector3d& plane_normal,
                                                         const Eigen::Vector3d& point) {
  if (!pose_added) {
    spdlog::warn("point-to-plane ICP: residual refused, the initial pose is not set");
    return;
  }
  problem.AddResidualBlock(AutoDiffPoint2PlaneCost::Create(plane_point, plane_normal, point, kPoint2PlaneWeight),
                           nullptr, pose);
}

void CeresAutoDiffPoint2PlaneICP::optimize() {
  if (!pose_added) return;
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::DENSE_NORMAL_CHOLESKY;
  options.minimizer_progress_to_stdout = false;
  ceres::Solve(options, &problem, &summary);
}

Eigen::Affine3d CeresAutoDiffPoint2PlaneICP::getPose() const { return pose_block_to_affine(pose); }
