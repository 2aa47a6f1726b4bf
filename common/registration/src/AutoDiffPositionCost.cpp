/*
 * Wraps the functor as three residuals over the whole 7-double block; the quaternion entries get
 * zero derivatives.
 */
#include "registration/AutoDiffPositionCost.h"

#include <ceres/autodiff_cost_function.h>

ceres::CostFunction* AutoDiffPositionCost::Create(const Eigen::Vector3d& position, const Eigen::Matrix3d& sqrt_information) {
  return new ceres::AutoDiffCostFunction<AutoDiffPositionCost, 3, 7>(new AutoDiffPositionCost(position, sqrt_information));
}
