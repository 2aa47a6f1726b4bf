// The incremental solver: each update adds factors and variables and
// re-solves the whole graph with Levenberg-Marquardt, starting from the last
// estimate. An update that adds nothing after a converged solve returns at
// once; an update that only extends the graph by odometry (a between factor
// from a known pose to a new one that nothing else touches) places the new
// pose by composition, which is the exact solution, without a solve.
#pragma once

#include <memory>

#include "gtsam/ISAM2Params.h"
#include "gtsam/ISAM2Result.h"
#include "gtsam/NonlinearFactorGraph.h"
#include "gtsam/Values.h"
#include "platform_gtsam_export.h"

namespace gtsam {

class PLATFORM_GTSAM_EXPORT ISAM2 {
 public:
  explicit ISAM2(const ISAM2Params& params = ISAM2Params());
  ~ISAM2();
  ISAM2(const ISAM2&) = delete;
  ISAM2& operator=(const ISAM2&) = delete;

  // Throws before anything changes when a new value's key is known already
  // (ValuesKeyAlreadyExists), a factor names a key that is neither known nor
  // new (ValuesKeyDoesNotExist) or a key of the wrong type
  // (ValuesIncorrectType). A failed solve does not throw: see ISAM2Result.
  ISAM2Result update(const NonlinearFactorGraph& newFactors = NonlinearFactorGraph(),
                     const Values& newTheta = Values());
  // Every key added so far.
  Values calculateEstimate() const;
  // The key's block of the inverse of J^T J (whitened Jacobian of all
  // factors) at the current estimate, in the tangent space of the variable
  // (a pose: rotation first; 6 x 6, a velocity 3 x 3, a bias 6 x 6), so that
  // a Gaussian::Covariance prior built from it acts in the same chart. Kept
  // until the next update that changes the graph or the estimate. An empty
  // matrix, with one log line, when the graph does not determine the key
  // (rank-deficient). Throws ValuesKeyDoesNotExist for an unknown key.
  Matrix marginalCovariance(Key key) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gtsam
