/*
 * Wraps the functor as three residuals over the whole 7-double block; the translation entries get
 * zero derivatives.
 */
#include "registration/AutoDiffRotationCost.h"

#include <ceres/autodiff_cost_function.h>

ceres::CostFunction* AutoDiffRotationCost::Create(const Eigen::Quaterniond& rotation, const Eigen::Matrix3d& sqrt_information) {
  return new ceres::AutoDiffCostFunction<AutoDiffRotationCost, 3, 7>(new AutoDiffRotationCost(rotation, sqrt_information));
}
