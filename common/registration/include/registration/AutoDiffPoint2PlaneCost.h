// Point-to-plane residual r = w * n^T (R(q) p + t - c): the source point p
// (body coordinates) moved by the pose, measured from the target point c along
// the target normal n. With a unit normal, w times the signed distance.
#pragma once

#include <ceres/cost_function.h>

#include <Eigen/Core>

#include "registration/pose_block.h"

struct AutoDiffPoint2PlaneCost {
  AutoDiffPoint2PlaneCost(const Eigen::Vector3d& plane_point_, const Eigen::Vector3d& plane_normal_,
                          const Eigen::Vector3d& point_, double weight_)
      : plane_point(plane_point_), plane_normal(plane_normal_), point(point_), weight(weight_) {}

  template <typename T>
  bool operator()(const T* pose, T* residuals) const {
    const Eigen::Matrix<T, 3, 1> moved =
        pose_block_quaternion(pose).toRotationMatrix() * point.cast<T>() + pose_block_translation(pose);
    residuals[0] = T(weight) * plane_normal.cast<T>().dot(moved - plane_point.cast<T>());
    return true;
  }

  // Defined in the library, so that the automatic derivatives of the functor
  // are compiled once there rather than in every unit that adds the cost.
  static ceres::CostFunction* Create(const Eigen::Vector3d& plane_point, const Eigen::Vector3d& plane_normal,
                                     const Eigen::Vector3d& point, double weight);

  Eigen::Vector3d plane_point;
  Eigen::Vector3d plane_normal;
  Eigen::Vector3d point;
  double weight;
};
