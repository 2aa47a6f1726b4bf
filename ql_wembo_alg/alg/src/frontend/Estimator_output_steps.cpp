// Measurement steps of the output filter between the point groups of a scan:
// prediction to a time, the IMU, GNSS and device-attitude updates, and the
// inputs taken from an IMU sample.
#include <spdlog/spdlog.h>

#include "frontend/Estimator.h"

namespace {

using Matrix30 = OutputFilter::Matrix;
using PHt = Eigen::Matrix<double, OutputState::DIM, Eigen::Dynamic>;

// One iterated-update step from P H^T, H P, S and the residual z.
void apply_gain(OutputFilter& f, const PHt& pht, const Eigen::MatrixXd& hp, const Eigen::MatrixXd& s,
                const Eigen::VectorXd& z) {
  const PHt k = pht * s.inverse();
  // pht and hp are the callers' own matrices, not views into P_, so changing P_ here leaves the
  // gain and the residual step untouched.
  f.P_ -= k * hp;
  const OutputVector dx = k * z;
  output_state_boxplus(f.x_, dx, 1.0);
}

bool rotating_head(std::int32_t type) { return type == 1 || type == 3; }

}  // namespace

void output_gnss_iterated_update(OutputFilter& f) {
  if (!f.gnss_model) return;
  // Each pass shrinks P_ and moves the state, so a further pass counts the same fix again as new
  // information; set_up_filters sets one pass.
  for (int it = 0; it < f.max_iterations; ++it) {
    FilterMeasurement m;
    f.gnss_model(f.x_, m);
    // The fix observes position, error-state entries 0-2, so H only picks columns and rows of P.
    // With variance 0.01 and noise 0.04 the gain is 0.01 / 0.05 = 0.2, and a 1 m residual moves
    // the position by 0.2 m.
    const PHt pht = f.P_.leftCols<3>();
    const Eigen::MatrixXd hp = f.P_.topRows<3>();
    Eigen::MatrixXd s = f.P_.topLeftCorner<3, 3>();
    s.diagonal() += m.gnss_noise;
    apply_gain(f, pht, hp, s, m.gnss_residual);
  }
}

void output_imu_iterated_update(OutputFilter& f) {
  if (!f.imu_model) return;
  for (int it = 0; it < f.max_iterations; ++it) {
    FilterMeasurement m;
    f.imu_model(f.x_, m);
    // The IMU reads two identity-mapped blocks (rates at 15, biases at 24):
    // their columns of P are added instead of forming H.
    PHt pht = PHt::Zero(OutputState::DIM, 6);
    Eigen::MatrixXd hp = Eigen::MatrixXd::Zero(6, OutputState::DIM);
    for (int l = 0; l < 6; ++l) {
      // A saturated channel keeps zero rows and columns, so its gain is zero and its residual has
      // no effect. Its diagonal entry of S is then the noise alone, which must be positive for S
      // to be invertible.
      if (m.saturated[static_cast<std::size_t>(l)]) continue;
      // Each channel reads a rate plus its bias: channel 2 combines entries 17 and 26.
      pht.col(l) = f.P_.col(15 + l) + f.P_.col(24 + l);
      hp.row(l) = f.P_.row(15 + l) + f.P_.row(24 + l);
    }
    Eigen::MatrixXd s = Eigen::MatrixXd::Zero(6, 6);
    for (int l = 0; l < 6; ++l)
      if (!m.saturated[static_cast<std::size_t>(l)]) s.col(l) = hp.col(15 + l) + hp.col(24 + l);
    s.diagonal() += m.imu_noise;
    apply_gain(f, pht, hp, s, m.imu_residual);
  }
}

void output_attitude_iterated_update(OutputFilter& f) {
  if (!f.attitude_model) return;
  for (int it = 0; it < f.max_iterations; ++it) {
    FilterMeasurement m;
    m.valid = true;
    f.attitude_model(f.x_, m);
    // Leaves before apply_gain, so state and covariance stay as they were.
    if (!m.valid) return;
    const Eigen::Matrix3d& j = m.attitude_jacobian;
    // The rotation error sits at entries 3-5, so only those columns and rows of P are combined
    // with the Jacobian.
    const PHt pht = f.P_.middleCols<3>(3) * j.transpose();
    const Eigen::MatrixXd hp = j * f.P_.middleRows<3>(3);
    Eigen::MatrixXd s = j * f.P_.block<3, 3>(3, 3) * j.transpose();
    s.diagonal() += m.attitude_noise;
    apply_gain(f, pht, hp, s, m.attitude_residual);
  }
}

void input_filter_copy(const InputFilter& from, InputFilter& to) { to = from; }

void output_filter_copy(const OutputFilter& from, OutputFilter& to) { to = from; }

void Estimator::set_output_imu_measurement(const ImuSample& sample, bool with_quaternion) {
  imu_meas_gyro = Eigen::Vector3d(sample.gyro[0], sample.gyro[1], sample.gyro[2]);
  imu_meas_acc = Eigen::Vector3d(sample.acc[0], sample.acc[1], sample.acc[2]);
  // The sample stores x, y, z, w while Eigen's constructor takes w first, hence index 3 at the
  // front.
  if (with_quaternion && rotating_head(product_type) && use_imu_quaternion)
    imu_meas_quat = Eigen::Quaterniond(sample.orientation[3], sample.orientation[0], sample.orientation[1],
                                       sample.orientation[2]);
}

void Estimator::set_input_imu(const ImuSample& sample) {
  imu_input.gyro = Eigen::Vector3d(sample.gyro[0], sample.gyro[1], sample.gyro[2]);
  // Unlike the output filter's measurement, which stays in the IMU's unit, this is scaled, because
  // the process model integrates it: with acc_norm 1, a reading of 1 becomes 9.81.
  imu_input.acc = Eigen::Vector3d(sample.acc[0], sample.acc[1], sample.acc[2]) * 9.81 / acc_norm;
}

void Estimator::output_predict_to(double t, double& state_predict_time, double& cov_predict_time) {
  const double dt_state = t - state_predict_time;
  // When the covariance follows the IMU rate, its time stays behind here and output_imu_update
  // later covers the whole gap.
  if (!prop_at_freq_of_imu && t > cov_predict_time) {
    esekf_output_predict(kf_output, t - cov_predict_time, Q_output, imu_input, false, true);
    cov_predict_time = t;
  }
  esekf_output_predict(kf_output, dt_state, Q_output, imu_input, true, false);
  state_predict_time = t;
}

void Estimator::output_imu_update(double t, double& state_predict_time, double& cov_predict_time) {
  esekf_output_predict(kf_output, t - state_predict_time, Q_output, imu_input, true, false);
  state_predict_time = t;
  // A sample no later than the covariance time moves only the state and is not fused.
  if (!(t > cov_predict_time)) return;
  esekf_output_predict(kf_output, t - cov_predict_time, Q_output, imu_input, false, true);
  cov_predict_time = t;
  // The updates come after both predictions, so the sample is compared with the filter at its own
  // time.
  output_imu_iterated_update(kf_output);
  if (rotating_head(product_type) && use_imu_quaternion) output_attitude_iterated_update(kf_output);
}

void Estimator::fuse_gnss_fix(const GpsData& fix, const GpsData& converted, double& state_predict_time,
                              double& cov_predict_time) {
  // Both steps run whatever prop_at_freq_of_imu says. Moving both times with them keeps the next
  // step from counting the interval twice: after a fix at 10.003 s, a sample at 10.005 s adds only
  // 0.002 s.
  esekf_output_predict(kf_output, fix.time - state_predict_time, Q_output, imu_input, true, false);
  state_predict_time = fix.time;
  esekf_output_predict(kf_output, fix.time - cov_predict_time, Q_output, imu_input, false, true);
  cov_predict_time = fix.time;
  gnss_meas_pos = Eigen::Vector3d(converted.x, converted.y, converted.z);
  // Logged before the update, so the two positions show how far the prediction is from the fix.
  spdlog::info(
      "gps_pos_avr.x(): {0:.4f} gps_pos_avr.y(): {1:.4f} gps_pos_avr.z(): {2:.4f} kf_output.x_.pos(0): {3:.4f} "
      "kf_output.x_.pos(1): {4:.4f} kf_output.x_.pos(2): {5:.4f}",
      gnss_meas_pos.x(), gnss_meas_pos.y(), gnss_meas_pos.z(), kf_output.x_.pos.x(), kf_output.x_.pos.y(),
      kf_output.x_.pos.z());
  output_gnss_iterated_update(kf_output);
}

void Estimator::transform_scan_to_world() {
  // Must come first: it sizes scan_world, which the loop writes by index.
  prepare_scan_lists();
  for (std::size_t i = 0; i < scan_body->size(); ++i) body_point_to_world(scan_body->points[i], scan_world->points[i]);
}

Eigen::Matrix4d Estimator::current_pose() const {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  if (use_imu_as_input) {
    // Normalised on the way out, since rounding can pull the quaternion off unit length; the
    // filter's own value is not changed.
    pose.block<3, 3>(0, 0) = kf_input.x_.rot.normalized().toRotationMatrix();
    pose.block<3, 1>(0, 3) = kf_input.x_.pos;
  } else {
    pose.block<3, 3>(0, 0) = kf_output.x_.rot.normalized().toRotationMatrix();
    pose.block<3, 1>(0, 3) = kf_output.x_.pos;
  }
  return pose;
}
