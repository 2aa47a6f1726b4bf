// Exponential barrier on the GNSS time offset: r = exp(200 (tau - tau_0)^2) / 10.
#pragma once

#include <ceres/cost_function.h>

#include <cmath>

#include "wembo_refine_export.h"

struct AutoDiffGpsOffsetCost {
  explicit AutoDiffGpsOffsetCost(double initial_offset_) : initial_offset(initial_offset_) {}

  template <typename T>
  bool operator()(const T* time_offset, T* residuals) const {
    using std::exp;
    const T d = time_offset[0] - T(initial_offset);
    residuals[0] = exp(T(200) * d * d) / T(10);
    return true;
  }

  // Defined in the library (exported for the tests), so that the automatic
  // derivatives of the functor are compiled once there.
  WEMBO_REFINE_EXPORT static ceres::CostFunction* Create(double initial_offset);

  double initial_offset;
};
