/*
 * Wraps the functor in a Ceres cost of six residuals over two 7-double blocks, pose_i first, then
 * pose_j.
 */
#include "registration/AutoDiffBetweenCost.h"

#include <ceres/autodiff_cost_function.h>

ceres::CostFunction* AutoDiffBetweenCost::Create(const Eigen::Affine3d& relative_pose,
                                                 const Eigen::Matrix<double, 6, 6>& sqrt_information) {
  return new ceres::AutoDiffCostFunction<AutoDiffBetweenCost, 6, 7, 7>(new AutoDiffBetweenCost(relative_pose, sqrt_information));
}
