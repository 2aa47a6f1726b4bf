// Settings of the batch optimiser.
#pragma once

namespace gtsam {

struct LevenbergMarquardtParams {
  // The initial damping (Ceres starts its trust region at 1 / lambdaInitial).
  double lambdaInitial = 1e-5;
  // Kept for callers that set it: Ceres grows and shrinks the damping by its
  // own rule.
  double lambdaFactor = 10.0;
  int maxIterations = 100;
  // The optimiser stops when one step lowers the error by less than this
  // fraction of it, or by less than the absolute amount.
  double relativeErrorTol = 1e-5;
  double absoluteErrorTol = 1e-5;
};

}  // namespace gtsam
