/*
 * Wraps the GNSS transform barrier for Ceres; the pointer is stored, not copied.
 */
#include "backend/AutoDiffGpsTransCost.h"

#include <ceres/autodiff_cost_function.h>

ceres::CostFunction* AutoDiffGpsTransCost::Create(const double* initial_transform) {
  return new ceres::AutoDiffCostFunction<AutoDiffGpsTransCost, 6, 7>(new AutoDiffGpsTransCost(initial_transform));
}
