// Measurement steps of the output filter: the GNSS update against the
// textbook Kalman update, saturated IMU components, and how the two
// prediction times move.
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BitEquality.h"

#include "frontend/Estimator.h"
#include "frontend/filter_process_models.h"
#include "ql_test/RunCommand.h"

namespace {

using bit_equality::same_bits;

// An estimator whose output filter has a random state and a random
// well-conditioned covariance.
void set_up(Estimator& e, unsigned seed) {
  // The seed fixes the random sequence, so a test sees the same state and covariance on each run
  // of the same build.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  e.kf_output.process_model = output_process_model;
  e.kf_output.process_jacobian = output_process_jacobian;
  e.kf_output.max_iterations = 1;
  OutputState s;
  s.pos = Eigen::Vector3d(3.0 + u(rng), 2.0 + u(rng), 1.0 + u(rng));
  s.vel = Eigen::Vector3d(u(rng), u(rng), u(rng));
  s.ang_vel = Eigen::Vector3d(u(rng), u(rng), u(rng)) * 0.1;
  s.grav = Eigen::Vector3d(0, 0, -9.81);
  s.lin_acc = Eigen::Vector3d(0, 0, 9.81);
  e.kf_output.set_state(s);
  OutputMatrix a;
  for (int i = 0; i < a.size(); ++i) a.data()[i] = u(rng);
  // A matrix times its own transpose is symmetric with no negative eigenvalue. Adding 0.01 on the
  // diagonal keeps each eigenvalue at 0.01 or above, so the covariance is positive definite for
  // any seed.
  e.kf_output.set_covariance(0.01 * a * a.transpose() / 30.0 + 0.01 * OutputMatrix::Identity());
  e.Q_output = 0.001 * OutputMatrix::Identity();
}

std::string numbers(const double* v, int n) {
  std::ostringstream out;
  // Seventeen significant digits bring a double back unchanged after printing and parsing, so the
  // reference calculation starts from exactly the same numbers.
  out.precision(17);
  // No comma follows the last value, since the Python side splits at commas and cannot convert an
  // empty piece.
  for (int i = 0; i < n; ++i) out << v[i] << (i + 1 < n ? "," : "");
  return out.str();
}

TEST(OutputMeasurementSteps, GnssUpdateEqualsTheTextbookKalmanUpdate) {
  Estimator e;
  set_up(e, 7);
  const Eigen::Vector3d z(0.3, -0.2, 0.1), r(0.04, 0.05, 0.06);
  // The residual is the same for any state, so the expected correction is simply the gain times z.
  e.kf_output.gnss_model = [&](const OutputState&, FilterMeasurement& m) {
    m.gnss_residual = z;
    m.gnss_noise = r;
  };
  const OutputMatrix p0 = e.kf_output.P_;
  const OutputState x0 = e.kf_output.x_;
  output_gnss_iterated_update(e.kf_output);

  // An independent calculation in numpy. H selects the three position components; the script
  // prints the 30 state corrections and then the 900 covariance entries.
  const ql_test::CommandResult res = ql_test::runPythonCode(
      "import sys, numpy as np\n"
      "P=np.array([float(v) for v in sys.argv[1].split(',')]).reshape(30,30)\n"
      "z=np.array([float(v) for v in sys.argv[2].split(',')]); R=np.diag([float(v) for v in sys.argv[3].split(',')])\n"
      "H=np.zeros((3,30)); H[:,0:3]=np.eye(3)\n"
      "K=P@H.T@np.linalg.inv(H@P@H.T+R)\n"
      "dx=K@z; Pn=(np.eye(30)-K@H)@P\n"
      "print(','.join(repr(v) for v in np.concatenate([dx, Pn.ravel()])))\n",
      {numbers(p0.data(), 900), numbers(z.data(), 3), numbers(r.data(), 3)});
  // On failure the script's error output is shown, and the parsing below is not reached.
  ASSERT_EQ(res.exitCode, 0) << res.err;
  std::vector<double> v;
  std::stringstream in(res.out);
  for (std::string t; std::getline(in, t, ',');) v.push_back(std::stod(t));
  ASSERT_EQ(v.size(), 930u);
  for (int i = 0; i < 3; ++i) {
    // Position, velocity and angular rate start at error-state indices 0, 12 and 15. Their
    // corrections are plain sums, so the difference from the old state can be compared directly
    // with the numpy values.
    EXPECT_NEAR(e.kf_output.x_.pos[i] - x0.pos[i], v[static_cast<std::size_t>(i)], 1e-12);
    EXPECT_NEAR(e.kf_output.x_.vel[i] - x0.vel[i], v[static_cast<std::size_t>(12 + i)], 1e-12);
    EXPECT_NEAR(e.kf_output.x_.ang_vel[i] - x0.ang_vel[i], v[static_cast<std::size_t>(15 + i)], 1e-12);
  }
  // P is symmetric: Eigen's column order reads the same as numpy's row order.
  for (int r2 = 0; r2 < 30; ++r2)
    for (int c = 0; c < 30; ++c)
      EXPECT_NEAR(e.kf_output.P_(r2, c), v[static_cast<std::size_t>(30 + r2 * 30 + c)], 1e-12) << r2 << "," << c;
}

TEST(OutputMeasurementSteps, FullySaturatedImuChangesNothing) {
  Estimator e;
  set_up(e, 3);
  e.kf_output.imu_model = [](const OutputState&, FilterMeasurement& m) {
    // The residuals are clearly nonzero, so an unchanged state can only come from the saturation
    // flags.
    m.imu_residual << 1, 2, 3, 4, 5, 6;
    m.imu_noise.setConstant(0.01);
    m.saturated.fill(true);
  };
  const OutputMatrix p0 = e.kf_output.P_;
  const OutputState x0 = e.kf_output.x_;
  output_imu_iterated_update(e.kf_output);
  EXPECT_TRUE(same_bits(e.kf_output.P_, p0));
  EXPECT_TRUE(same_bits(e.kf_output.x_.pos, x0.pos));
  EXPECT_TRUE(same_bits(e.kf_output.x_.ang_vel, x0.ang_vel));
  EXPECT_TRUE(e.kf_output.x_.rot.isApprox(x0.rot, 1e-15));

  // One free component moves its rate (and bias) only.
  e.kf_output.imu_model = [](const OutputState&, FilterMeasurement& m) {
    m.imu_residual << 0.5, 0, 0, 0, 0, 0;
    m.imu_noise.setConstant(0.01);
    // Only the first component takes part; the other five are masked out.
    m.saturated = {false, true, true, true, true, true};
  };
  output_imu_iterated_update(e.kf_output);
  // The first update changed nothing, so x0 is still the state just before this one.
  EXPECT_GT(std::abs(e.kf_output.x_.ang_vel.x() - x0.ang_vel.x()), 1e-3);
}

TEST(OutputMeasurementSteps, PredictionTimes) {
  Estimator e;
  set_up(e, 5);
  int imu_updates = 0;
  e.kf_output.imu_model = [&](const OutputState&, FilterMeasurement& m) {
    ++imu_updates;
    m.imu_noise.setConstant(0.01);
  };
  // State and covariance carry separate prediction times, and the calls advance them through these
  // references.
  double state_t = 10.0, cov_t = 10.0;
  e.output_imu_update(10.01, state_t, cov_t);
  EXPECT_EQ(imu_updates, 1);
  EXPECT_EQ(cov_t, 10.01);
  // A second sample with the same time: no covariance step, no update.
  const OutputMatrix p1 = e.kf_output.P_;
  // The covariance time already equals the sample time, so the interval is zero and the
  // measurement model must not be called again.
  e.output_imu_update(10.01, state_t, cov_t);
  EXPECT_EQ(imu_updates, 1);
  EXPECT_TRUE(same_bits(e.kf_output.P_, p1));
  EXPECT_EQ(state_t, 10.01);

  // With the covariance at the IMU rate, prediction never moves its time.
  for (bool at_imu_rate : {false, true}) {
    e.prop_at_freq_of_imu = at_imu_rate;
    double st = 10.0, ct = 10.0;
    // Copied in each pass, because the estimator is reused and the first pass has changed its
    // covariance.
    const OutputMatrix before = e.kf_output.P_;
    e.output_predict_to(10.05, st, ct);
    EXPECT_EQ(st, 10.05);
    EXPECT_EQ(ct, at_imu_rate ? 10.0 : 10.05);
    // The covariance must stay bit-identical when it runs at the IMU rate and must change when it
    // does not.
    EXPECT_EQ(same_bits(e.kf_output.P_, before), at_imu_rate);
  }
}

TEST(OutputMeasurementSteps, ImuInputsAndAttitude) {
  Estimator e;
  e.acc_norm = 1.0;
  e.product_type = 1;
  e.use_imu_quaternion = true;
  ImuSample s;
  s.gyro = {0.1f, 0.2f, 0.3f};
  s.acc = {0.0f, 0.5f, 1.0f};
  s.orientation = {0.0, 0.0, 0.6, 0.8};
  e.set_input_imu(s);
  // The input path scales by gravity over acc_norm: 1.0 * 9.81 / 1.0 = 9.81. The output
  // measurement below keeps the raw 1.0.
  EXPECT_NEAR(e.imu_input.acc.z(), 9.81, 1e-12);
  e.set_output_imu_measurement(s, false);
  EXPECT_DOUBLE_EQ(e.imu_meas_acc.z(), 1.0);
  // With the flag false the attitude is not taken over, although the sample contains one.
  EXPECT_EQ(e.imu_meas_quat.w(), 0.0);
  e.set_output_imu_measurement(s, true);
  // The sample stores its orientation as x, y, z, w, so 0.8 is w and 0.6 is z. The Eigen
  // constructor used below takes w first.
  EXPECT_EQ(e.imu_meas_quat.w(), 0.8);
  EXPECT_EQ(e.imu_meas_quat.z(), 0.6);
  e.product_type = 0;
  // Clears the 0.8 from the call before, which would otherwise hide whether product type 0 skips
  // the attitude.
  e.imu_meas_quat = Eigen::Quaterniond(0, 0, 0, 0);
  e.set_output_imu_measurement(s, true);
  EXPECT_EQ(e.imu_meas_quat.w(), 0.0);
}

}  // namespace
