/*
 * Compares the latest IMU sample and device attitude held by the Estimator with the output state,
 * and writes residuals, noise and, for attitude, the Jacobian. The free functions at the end are
 * the filter's entry points and forward to the Estimator members. Neither member sets meas.valid
 * to true, so the caller must have done so beforehand.
 */
#include "frontend/imu_measurement_models.h"

#include <cmath>
#include <cstdio>

#include "frontend/Estimator.h"

void Estimator::imu_output_residuals(const OutputState& s, FilterMeasurement& meas) const {
  meas.saturated.fill(false);
  meas.imu_residual.head<3>() = imu_meas_gyro - s.ang_vel - s.gyro_bias;
  // The factor brings the sample to m/s²: with acc_norm 1, a reading of 1 becomes 9.81.
  meas.imu_residual.tail<3>() = imu_meas_acc * 9.81 / acc_norm - s.lin_acc - s.acc_bias;
  meas.imu_noise << imu_meas_omg_cov, imu_meas_omg_cov, imu_meas_omg_cov, imu_meas_acc_cov, imu_meas_acc_cov,
      imu_meas_acc_cov;
  if (!check_satu) return;
  bool any = false;
  for (int k = 0; k < 3; ++k) {
    // A clipped axis only bounds the true value, so its residual is zeroed and flagged while the
    // other axes keep theirs.
    if (std::fabs(imu_meas_gyro[k]) >= 0.99 * satu_gyro) {
      meas.saturated[k] = true;
      meas.imu_residual[k] = 0.0;
      any = true;
    }
    // The raw sample, before scaling to m/s², is compared with the sensor range.
    if (std::fabs(imu_meas_acc[k]) >= 0.99 * satu_acc) {
      meas.saturated[3 + k] = true;
      meas.imu_residual[3 + k] = 0.0;
      any = true;
    }
  }
  if (any) std::printf("imu saturation\n");
}

void Estimator::attitude_output_residuals(const OutputState& s, FilterMeasurement& meas) const {
  const double n2 = imu_meas_quat.squaredNorm();
  Eigen::Quaterniond ref_inv(0.0, 0.0, 0.0, 0.0);
  if (n2 != 0.0) ref_inv.coeffs() = imu_meas_quat.conjugate().coeffs() / n2;
  const Eigen::Quaterniond err = ref_inv * s.rot;
  const Eigen::Vector3d v = err.vec();
  // The floor avoids 0/0 when both rotations agree; v is then zero and so is r.
  const double vn = std::max(v.norm(), 1e-11);
  // Plain atan gives the same r for q and -q, since v and w change sign together. At w = 0 it
  // yields an angle of π.
  const Eigen::Vector3d r = 2.0 * std::atan(vn / err.w()) * v / vn;
  meas.attitude_residual = r;
  meas.attitude_noise.setConstant(0.1);
  const double theta = r.norm();
  if (theta <= 1e-11) {
    meas.attitude_jacobian.setIdentity();
  } else {
    // Inverse right Jacobian of SO(3) at r.
    const Eigen::Matrix3d k = skew_symmetric3(r);
    const double half = theta / 2.0;
    const double c = (1.0 - half * std::cos(half) / std::sin(half)) / (theta * theta);
    meas.attitude_jacobian = Eigen::Matrix3d::Identity() + 0.5 * k + c * (k * k);
  }
  // Without a received attitude the residual means nothing: tell the caller to
  // skip this update.
  if (n2 == 0.0) meas.valid = false;
}

void imu_output_measurement(const OutputState& s, FilterMeasurement& meas) {
  estimator_instance().imu_output_residuals(s, meas);
}

void attitude_output_measurement(const OutputState& s, FilterMeasurement& meas) {
  estimator_instance().attitude_output_residuals(s, meas);
}
