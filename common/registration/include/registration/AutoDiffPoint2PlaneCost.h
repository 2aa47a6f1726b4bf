// Point-to-plane residual r = w * n^T (R(q) p + t - c): the source point p
// (body coordinates) moved by the pose, measured from the target point c along
// the target normal n. With a unit normal, w times the signed distance.
#pragma once

#include <ceres/autodiff_cost_function.h>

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

  static ceres::CostFunction* Create(const Eigen::Vector3d& plane_point, const Eigen::Vector3d& plane_normal,
                                     const Eigen::Vector3d& point, double weight) {
    return new ceres::AutoDiffCostFunction<AutoDiffPoint2PlaneCost, 1, 7>(
        new AutoDiffPoint2PlaneCost(plane_point, plane_normal, point, weight));
  }

  Eigen::Vector3d plane_point;
  Eigen::Vector3d plane_normal;
  Eigen::Vector3d point;
  double weight;
};
