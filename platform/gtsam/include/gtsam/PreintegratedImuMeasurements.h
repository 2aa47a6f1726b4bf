// IMU samples integrated between two states, relative to the first state's
// frame and with the bias estimate fixed at the start: the deltas of
// rotation, position and velocity, their first-order Jacobians with respect
// to the bias, and the covariance of the deltas (order: rotation, position,
// velocity). A copyable value.
#pragma once

#include <memory>

#include "gtsam/ConstantBias.h"
#include "gtsam/NavState.h"
#include "gtsam/PreintegrationParams.h"
#include "gtsam/Rot3.h"
#include "gtsam/Types.h"
#include "platform_gtsam_export.h"

namespace gtsam {

class PLATFORM_GTSAM_EXPORT PreintegratedImuMeasurements {
 public:
  using Matrix9 = Eigen::Matrix<double, 9, 9>;

  explicit PreintegratedImuMeasurements(const std::shared_ptr<PreintegrationParams>& params,
                                        const imuBias::ConstantBias& biasHat = imuBias::ConstantBias());

  // One sample: specific force (m/s^2) and angular rate (rad/s), body frame,
  // held for dt seconds.
  void integrateMeasurement(const Vector3& measuredAcc, const Vector3& measuredOmega, double dt);
  // Starts over from nothing integrated, with a new bias estimate.
  void resetIntegrationAndSetBias(const imuBias::ConstantBias& biasHat);

  // The state at the end of the integrated time from the state at its start,
  // with the deltas corrected to first order for the bias change.
  NavState predict(const NavState& start, const imuBias::ConstantBias& bias) const;

  double deltaTij() const { return dt_; }
  Rot3 deltaRij() const;
  const Vector3& deltaPij() const { return dp_; }
  const Vector3& deltaVij() const { return dv_; }
  const Matrix9& preintMeasCov() const { return cov_; }
  const Eigen::Matrix3d& delRdelBiasOmega() const { return dRdBg_; }
  const Eigen::Matrix3d& delPdelBiasAcc() const { return dPdBa_; }
  const Eigen::Matrix3d& delPdelBiasOmega() const { return dPdBg_; }
  const Eigen::Matrix3d& delVdelBiasAcc() const { return dVdBa_; }
  const Eigen::Matrix3d& delVdelBiasOmega() const { return dVdBg_; }

 private:
  friend struct detail::Access;
  std::shared_ptr<PreintegrationParams> params_;
  imuBias::ConstantBias biasHat_;
  double dt_ = 0.0;
  Eigen::Quaterniond dR_ = Eigen::Quaterniond::Identity();
  Vector3 dp_ = Vector3::Zero();
  Vector3 dv_ = Vector3::Zero();
  Matrix9 cov_ = Matrix9::Zero();
  Eigen::Matrix3d dRdBg_ = Eigen::Matrix3d::Zero();
  Eigen::Matrix3d dPdBa_ = Eigen::Matrix3d::Zero();
  Eigen::Matrix3d dPdBg_ = Eigen::Matrix3d::Zero();
  Eigen::Matrix3d dVdBa_ = Eigen::Matrix3d::Zero();
  Eigen::Matrix3d dVdBg_ = Eigen::Matrix3d::Zero();
};

}  // namespace gtsam
