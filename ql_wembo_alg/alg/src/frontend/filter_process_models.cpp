/*
 * Supplies the prediction step of both front-end filters with the state's time derivative, its
 * Jacobian and its process noise, and gives the output filter its GNSS residual. The process
 * functions start from zero and fill 3x3 blocks, so the offsets must agree between derivative,
 * Jacobian and noise. The input model is driven by the IMU sample, while the output model carries
 * angular velocity and acceleration as states.
 */
#include "frontend/filter_process_models.h"

#include "frontend/Estimator.h"

InputVector input_process_model(const InputState& s, const ImuInput& in) {
  InputVector f = InputVector::Zero();
  f.segment<3>(0) = s.vel;
  f.segment<3>(3) = in.gyro - s.gyro_bias;
  f.segment<3>(12) = normalized_rotation(s.rot) * (in.acc - s.acc_bias) + s.grav;
  return f;
}

// ang_vel and lin_acc get a zero derivative, so prediction holds them constant and
// output_process_noise lets their uncertainty grow.
OutputVector output_process_model(const OutputState& s, const ImuInput&) {
  OutputVector f = OutputVector::Zero();
  f.segment<3>(0) = s.vel;
  f.segment<3>(3) = s.ang_vel;
  f.segment<3>(12) = normalized_rotation(s.rot) * s.lin_acc + s.grav;
  return f;
}

InputMatrix input_process_jacobian(const InputState& s, const ImuInput& in) {
  InputMatrix j = InputMatrix::Zero();
  const Eigen::Matrix3d r = normalized_rotation(s.rot);
  const Eigen::Vector3d a = in.acc - s.acc_bias;
  j.block<3, 3>(0, 12).setIdentity();
  j.block<3, 3>(3, 15) = -Eigen::Matrix3d::Identity();
  // The rotation error sits on the right: R exp(δ) a is about R a + R [δ]x a, which equals R a - R
  // [a]x δ, hence the minus sign.
  j.block<3, 3>(12, 3) = -r * skew_symmetric3(a);
  j.block<3, 3>(12, 18) = -r;
  j.block<3, 3>(12, 21).setIdentity();
  return j;
}

OutputMatrix output_process_jacobian(const OutputState& s, const ImuInput&) {
  OutputMatrix j = OutputMatrix::Zero();
  const Eigen::Matrix3d r = normalized_rotation(s.rot);
  j.block<3, 3>(0, 12).setIdentity();
  j.block<3, 3>(3, 15).setIdentity();
  j.block<3, 3>(12, 3) = -r * skew_symmetric3(s.lin_acc);
  j.block<3, 3>(12, 18) = r;
  j.block<3, 3>(12, 21).setIdentity();
  return j;
}

InputMatrix input_process_noise(double gyr_cov_input, double acc_cov_input, double b_gyr_cov,
                                double b_acc_cov) {
  InputMatrix q = InputMatrix::Zero();
  q.block<3, 3>(3, 3).diagonal().setConstant(gyr_cov_input);
  // Accelerometer noise enters velocity without R, because equal variance on three axes is
  // unchanged by rotation.
  q.block<3, 3>(12, 12).diagonal().setConstant(acc_cov_input);
  q.block<3, 3>(15, 15).diagonal().setConstant(b_gyr_cov);
  q.block<3, 3>(18, 18).diagonal().setConstant(b_acc_cov);
  return q;
}

OutputMatrix output_process_noise(double vel_cov, double gyr_cov_output, double acc_cov_output,
                                  double b_gyr_cov, double b_acc_cov) {
  OutputMatrix q = OutputMatrix::Zero();
  q.block<3, 3>(12, 12).diagonal().setConstant(vel_cov);
  q.block<3, 3>(15, 15).diagonal().setConstant(gyr_cov_output);
  q.block<3, 3>(18, 18).diagonal().setConstant(acc_cov_output);
  q.block<3, 3>(24, 24).diagonal().setConstant(b_gyr_cov);
  q.block<3, 3>(27, 27).diagonal().setConstant(b_acc_cov);
  return q;
}

void gnss_position_residual(const OutputState& s, const Eigen::Vector3d& p_gnss, double gps_noise_kf,
                            FilterMeasurement& meas) {
  // The residual is measured minus predicted, the same sign as the IMU residuals.
  meas.gnss_residual = p_gnss - s.pos;
  meas.gnss_noise.setConstant(gps_noise_kf);
}

void gnss_position_measurement(const OutputState& s, FilterMeasurement& meas) {
  const Estimator& e = estimator_instance();
  gnss_position_residual(s, e.gnss_meas_pos, e.gps_noise_kf, meas);
}
