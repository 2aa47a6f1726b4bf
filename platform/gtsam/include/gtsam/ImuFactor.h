// Preintegrated IMU samples between two states: the prediction from pose i,
// velocity i and bias i against pose j and velocity j. Residual
// [Log(R^T Rj); R^T (pj - p); R^T (vj - v)] with (R, p, v) the prediction,
// whitened with the preintegration's covariance.
#pragma once

#include "gtsam/NonlinearFactor.h"
#include "gtsam/PreintegratedImuMeasurements.h"
#include "gtsam/Types.h"
#include "platform_gtsam_export.h"

namespace gtsam {

class PLATFORM_GTSAM_EXPORT ImuFactor : public NonlinearFactor {
 public:
  ImuFactor(Key pose_i, Key vel_i, Key pose_j, Key vel_j, Key bias_i, const PreintegratedImuMeasurements& pim);

 private:
  friend struct detail::Access;
  PreintegratedImuMeasurements pim_;
};

}  // namespace gtsam
