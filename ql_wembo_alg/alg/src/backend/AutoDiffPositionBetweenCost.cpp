/*
 * Wraps the position difference functor for Ceres: three residuals over two pose blocks of seven
 * values.
 */
#include "backend/AutoDiffPositionBetweenCost.h"

#include <ceres/autodiff_cost_function.h>

ceres::CostFunction* AutoDiffPositionBetweenCost::Create(const Eigen::Vector3d& delta, const Eigen::Matrix3d& sqrt_information) {
  return new ceres::AutoDiffCostFunction<AutoDiffPositionBetweenCost, 3, 7, 7>(new AutoDiffPositionBetweenCost(delta, sqrt_information));
}
