/*
 * Wraps the functor in a Ceres cost of one residual over one 7-double pose block; the cost owns
 * the functor.
 */
#include "registration/AutoDiffPoint2PlaneCost.h"

#include <ceres/autodiff_cost_function.h>

ceres::CostFunction* AutoDiffPoint2PlaneCost::Create(const Eigen::Vector3d& plane_point, const Eigen::Vector3d& plane_normal,
                                                     const Eigen::Vector3d& point, double weight) {
  return new ceres::AutoDiffCostFunction<AutoDiffPoint2PlaneCost, 1, 7>(new AutoDiffPoint2PlaneCost(plane_point, plane_normal, point, weight));
}
