/*
 * Wraps the GNSS position functor in a cost with automatic derivatives.
 */
#include "backend/AutoDiffGpsPositionCost.h"

#include <ceres/autodiff_cost_function.h>

ceres::CostFunction* AutoDiffGpsPositionCost::Create(const Eigen::Vector3d& gnss_position, const Eigen::Vector3d& gnss_velocity,
                                                     double angle_deg, const Eigen::Vector3d& offset_body,
                                                     const Eigen::Matrix3d& rotation_mount, const Eigen::Vector3d& offset_mount,
                                                     const Eigen::Matrix3d& sqrt_information) {
  // Three residuals over the vertex, the GNSS transform and the time offset, sized 7, 7 and 1;
  // callers must pass the blocks in that order.
  return new ceres::AutoDiffCostFunction<AutoDiffGpsPositionCost, 3, 7, 7, 1>(new AutoDiffGpsPositionCost(gnss_position, gnss_velocity, angle_deg, offset_body, rotation_mount, offset_mount, sqrt_information));
}
