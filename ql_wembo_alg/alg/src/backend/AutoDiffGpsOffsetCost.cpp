/*
 * Wraps the time offset barrier functor in a one-residual Ceres cost that owns it.
 */
#include "backend/AutoDiffGpsOffsetCost.h"

#include <ceres/autodiff_cost_function.h>

ceres::CostFunction* AutoDiffGpsOffsetCost::Create(double initial_offset) {
  return new ceres::AutoDiffCostFunction<AutoDiffGpsOffsetCost, 1, 1>(new AutoDiffGpsOffsetCost(initial_offset));
}
