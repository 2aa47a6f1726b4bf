// A prior on one variable. Error: Local(prior, x) for a Pose3, x - prior for
// a vector or an IMU bias.
#pragma once

#include "gtsam/ConstantBias.h"
#include "gtsam/NonlinearFactor.h"
#include "gtsam/Pose3.h"
#include "gtsam/Types.h"
#include "platform_gtsam_export.h"

namespace gtsam {

template <class T>
class PriorFactor : public NonlinearFactor {
 public:
  PriorFactor(Key key, const T& prior, const SharedNoiseModel& model);

 private:
  friend struct detail::Access;
  T prior_;
};

extern template class PLATFORM_GTSAM_EXPORT PriorFactor<Pose3>;
extern template class PLATFORM_GTSAM_EXPORT PriorFactor<Vector3>;
extern template class PLATFORM_GTSAM_EXPORT PriorFactor<imuBias::ConstantBias>;

}  // namespace gtsam
