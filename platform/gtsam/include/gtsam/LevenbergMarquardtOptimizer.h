// Batch Levenberg-Marquardt over a factor graph from initial values.
#pragma once

#include "gtsam/LevenbergMarquardtParams.h"
#include "gtsam/NonlinearFactorGraph.h"
#include "gtsam/Values.h"
#include "platform_gtsam_export.h"

namespace gtsam {

class PLATFORM_GTSAM_EXPORT LevenbergMarquardtOptimizer {
 public:
  // Throws ValuesKeyDoesNotExist or ValuesIncorrectType when a factor's key
  // has no value, or one of the wrong type, in `initial`.
  LevenbergMarquardtOptimizer(const NonlinearFactorGraph& graph, const Values& initial,
                              const LevenbergMarquardtParams& params = LevenbergMarquardtParams());
  // The optimised values; on a failed solve (an error that cannot be
  // evaluated) the values it started from, with a log line.
  const Values& optimize();
  // 1/2 sum |W e|^2 at the current values: the initial ones before
  // optimize(), the optimised ones after.
  double error() const { return error_; }

 private:
  NonlinearFactorGraph graph_;
  Values values_;
  LevenbergMarquardtParams params_;
  double error_ = 0.0;
};

}  // namespace gtsam
