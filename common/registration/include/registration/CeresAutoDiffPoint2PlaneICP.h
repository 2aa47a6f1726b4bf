// Point2PlaneICP on a Ceres problem: one 7-double pose block (translation,
// quaternion x, y, z, w) on R^3 x unit quaternions, one AutoDiffPoint2PlaneCost
// with weight 100 per correspondence, no loss function, dense normal Cholesky.
#pragma once

#include <ceres/problem.h>
#include <ceres/solver.h>

#include "registration/Point2PlaneICP.h"

class CeresAutoDiffPoint2PlaneICP final : public Point2PlaneICP {
 public:
  CeresAutoDiffPoint2PlaneICP() = default;
  ~CeresAutoDiffPoint2PlaneICP() = default;
  CeresAutoDiffPoint2PlaneICP(const CeresAutoDiffPoint2PlaneICP&) = delete;
  CeresAutoDiffPoint2PlaneICP& operator=(const CeresAutoDiffPoint2PlaneICP&) = delete;

  // The rotation is the polar rotation factor of the pose's 3x3 part.
  void setInitialPose(const Eigen::Affine3d& pose) override;
  void addPoint2PlaneResidual(const Eigen::Vector3d& plane_point, const Eigen::Vector3d& plane_normal,
                              const Eigen::Vector3d& point) override;
  void optimize() override;
  Eigen::Affine3d getPose() const override;

 private:
  ceres::Problem problem;
  ceres::Solver::Summary summary;
  double pose[7] = {0, 0, 0, 0, 0, 0, 1};
  bool pose_added = false;
};
