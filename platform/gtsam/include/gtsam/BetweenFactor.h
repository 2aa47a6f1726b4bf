// A measured relative pose between two variables, error
// Local(measured, xi^-1 * xj); or a measured change of the IMU bias, error
// (bj - bi) - measured.
#pragma once

#include "gtsam/ConstantBias.h"
#include "gtsam/NonlinearFactor.h"
#include "gtsam/Pose3.h"
#include "gtsam/Types.h"
#include "platform_gtsam_export.h"

namespace gtsam {

template <class T>
class BetweenFactor : public NonlinearFactor {
 public:
  BetweenFactor(Key i, Key j, const T& measured, const SharedNoiseModel& model);

 private:
  friend struct detail::Access;
  T measured_;
};

extern template class PLATFORM_GTSAM_EXPORT BetweenFactor<Pose3>;
extern template class PLATFORM_GTSAM_EXPORT BetweenFactor<imuBias::ConstantBias>;

}  // namespace gtsam
