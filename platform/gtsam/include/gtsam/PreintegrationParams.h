// Settings of the IMU preintegration: gravity in the navigation frame and the
// continuous-time noise densities of the accelerometer, the gyroscope and the
// integration (covariances per unit of time).
#pragma once

#include <memory>

#include "gtsam/Types.h"
#include "platform_gtsam_export.h"

namespace gtsam {

class PLATFORM_GTSAM_EXPORT PreintegrationParams {
 public:
  // A navigation frame with z up: gravity (0, 0, -g).
  static std::shared_ptr<PreintegrationParams> MakeSharedU(double g);

  Eigen::Matrix3d accelerometerCovariance = Eigen::Matrix3d::Zero();
  Eigen::Matrix3d gyroscopeCovariance = Eigen::Matrix3d::Zero();
  Eigen::Matrix3d integrationCovariance = Eigen::Matrix3d::Zero();

 private:
  friend struct detail::Access;
  explicit PreintegrationParams(const Vector3& gravity) : gravity_(gravity) {}
  Vector3 gravity_;
};

}  // namespace gtsam
