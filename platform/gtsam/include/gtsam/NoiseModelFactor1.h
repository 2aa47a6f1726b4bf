// A factor on one variable whose error the deriving class computes: the
// residual e(x) and, when H is given, its Jacobian de/dx (rows: the model's
// dimension, columns: the variable's).
#pragma once

#include "gtsam/NonlinearFactor.h"
#include "gtsam/Types.h"
#include "platform_gtsam_export.h"

namespace gtsam {

template <class VALUE>
class NoiseModelFactor1 : public NonlinearFactor {
 public:
  NoiseModelFactor1(const SharedNoiseModel& model, Key key);
  virtual Vector evaluateError(const VALUE& x, Matrix* H = nullptr) const = 0;
};

extern template class PLATFORM_GTSAM_EXPORT NoiseModelFactor1<Vector3>;

}  // namespace gtsam
