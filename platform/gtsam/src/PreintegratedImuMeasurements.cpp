/*
 * Sums IMU samples into one relative motion (rotation, position and velocity change) in the frame
 * of the window's start, without gravity. Alongside it integrateMeasurement() propagates the
 * covariance and the Jacobians with respect to the bias. predict() applies the sum to a start
 * state, adds gravity and uses those Jacobians to correct for a bias other than the one integrated
 * with.
 */
#include "gtsam/PreintegratedImuMeasurements.h"

#include <cmath>

#include <sophus/so3.hpp>

#include "Access.h"

namespace gtsam {

namespace {

using Matrix3 = Eigen::Matrix3d;

// Cross product as a matrix: skew(v) * x equals v.cross(x).
Matrix3 skew(const Vector3& v) {
  Matrix3 m;
  m << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
  return m;
}

// SO3's right Jacobian: Exp(phi + d) = Exp(phi) Exp(Jr(phi) d) + O(d^2).
Matrix3 rightJacobian(const Vector3& phi) {
  const double theta2 = phi.squaredNorm();
  const Matrix3 W = skew(phi);
  double a, b;  // (1 - cos t) / t^2 and (t - sin t) / t^3
  // Series for angles below 1e-4 rad, where the closed forms lose their digits to cancellation and
  // become 0/0 at zero.
  if (theta2 < 1e-8) {
    a = 0.5 - theta2 / 24.0;
    b = 1.0 / 6.0 - theta2 / 120.0;
  } else {
    const double theta = std::sqrt(theta2);
    a = (1.0 - std::cos(theta)) / theta2;
    b = (theta - std::sin(theta)) / (theta2 * theta);
  }
  return Matrix3::Identity() - a * W + b * W * W;
}

Eigen::Quaterniond expQ(const Vector3& phi) { return Sophus::SO3d::exp(phi).unit_quaternion(); }

}  // namespace

// The world z axis points up: g = 9.81 gives gravity (0, 0, -9.81).
std::shared_ptr<PreintegrationParams> PreintegrationParams::MakeSharedU(double g) {
  return std::shared_ptr<PreintegrationParams>(new PreintegrationParams(Vector3(0, 0, -g)));
}

PreintegratedImuMeasurements::PreintegratedImuMeasurements(const std::shared_ptr<PreintegrationParams>& params,
                                                           const imuBias::ConstantBias& biasHat)
    : params_(params), biasHat_(biasHat) {}

// Only the parameters survive; the sums return to their initial state.
void PreintegratedImuMeasurements::resetIntegrationAndSetBias(const imuBias::ConstantBias& biasHat) {
  *this = PreintegratedImuMeasurements(params_, biasHat);
}

Rot3 PreintegratedImuMeasurements::deltaRij() const { return detail::Access::rot3(dR_); }

// dt must be positive, as the noise terms divide by it. The matrices below use the rotation from
// before this sample.
void PreintegratedImuMeasurements::integrateMeasurement(const Vector3& measuredAcc, const Vector3& measuredOmega,
                                                        double dt) {
  const Vector3 a = measuredAcc - biasHat_.accelerometer();
  const Vector3 w = measuredOmega - biasHat_.gyroscope();
  const Matrix3 R = dR_.toRotationMatrix();
  const Vector3 phi = w * dt;
  const Matrix3 stepR = expQ(phi).toRotationMatrix();
  const Matrix3 Jr = rightJacobian(phi);
  const Matrix3 Ra = R * skew(a);

  // Bias Jacobians, from the values before this sample (position first: it
  // reads the old velocity Jacobians).
  dPdBa_ += dVdBa_ * dt - 0.5 * R * dt * dt;
  dPdBg_ += dVdBg_ * dt - 0.5 * Ra * dRdBg_ * dt * dt;
  dVdBa_ -= R * dt;
  dVdBg_ -= Ra * dRdBg_ * dt;
  // Updated last, since the position and velocity Jacobians above read its old value.
  dRdBg_ = stepR.transpose() * dRdBg_ - Jr * dt;

  // Covariance of [dtheta, dp, dv]; the white-noise densities become
  // discrete variances by dividing by dt.
  Matrix9 A = Matrix9::Identity();
  // A carries the earlier error through this step: a rotation error turns the acceleration and so
  // leaks into velocity and position.
  A.block<3, 3>(0, 0) = stepR.transpose();
  A.block<3, 3>(3, 0) = -0.5 * Ra * dt * dt;
  A.block<3, 3>(3, 6) = Matrix3::Identity() * dt;
  A.block<3, 3>(6, 0) = -Ra * dt;
  Eigen::Matrix<double, 9, 3> Ba = Eigen::Matrix<double, 9, 3>::Zero(), Bg = Eigen::Matrix<double, 9, 3>::Zero();
  Ba.block<3, 3>(3, 0) = 0.5 * R * dt * dt;
  Ba.block<3, 3>(6, 0) = R * dt;
  Bg.block<3, 3>(0, 0) = Jr * dt;
  // Ba and Bg already hold a factor dt, so the variance grows linearly with time: a density of
  // 0.01 over dt = 0.005 adds 0.005^2 * 0.01 / 0.005 = 5e-5 to the velocity variance.
  cov_ = A * cov_ * A.transpose() + Ba * (params_->accelerometerCovariance / dt) * Ba.transpose() +
         Bg * (params_->gyroscopeCovariance / dt) * Bg.transpose();
  cov_.block<3, 3>(3, 3) += params_->integrationCovariance * dt;

  // Position, then velocity, then rotation, each reading the old values of the next. With dv_ = 1,
  // a = 2 and dt = 0.1 along one axis and no rotation yet, dp_ grows by 0.1 + 0.01 and dv_ by 0.2.
  dp_ += dv_ * dt + 0.5 * R * a * dt * dt;
  dv_ += R * a * dt;
  // Normalising stops rounding from drifting the quaternion off unit length over many samples.
  dR_ = (dR_ * expQ(phi)).normalized();
  dt_ += dt;
}

// The bias correction is first order, so it holds for a bias close to biasHat_ and spares
// integrating the samples again.
NavState PreintegratedImuMeasurements::predict(const NavState& start, const imuBias::ConstantBias& bias) const {
  const Vector3 dba = bias.accelerometer() - biasHat_.accelerometer();
  const Vector3 dbg = bias.gyroscope() - biasHat_.gyroscope();
  const Eigen::Quaterniond dR = dR_ * expQ(dRdBg_ * dbg);
  const Vector3 dv = dv_ + dVdBa_ * dba + dVdBg_ * dbg;
  const Vector3 dp = dp_ + dPdBa_ * dba + dPdBg_ * dbg;
  const Vector3& g = detail::Access::gravity(*params_);
  const Eigen::Quaterniond qi = detail::Access::quaternion(detail::Access::pose(start).rotation());
  const Matrix3 Ri = qi.toRotationMatrix();
  const double T = dt_;
  // Gravity enters here, in the world frame. For a level sensor at rest the integrated upward
  // reading cancels it and the position stays put.
  const Vector3 pj = start.position() + start.velocity() * T + 0.5 * g * T * T + Ri * dp;
  const Vector3 vj = start.velocity() + g * T + Ri * dv;
  return NavState(Pose3(detail::Access::rot3((qi * dR).normalized()), pj), vj);
}

}  // namespace gtsam
