/*
 * Exercises the two measurement models of an Estimator against values worked out in the tests. One
 * model turns a gyro and accelerometer sample into a six-element residual with noise and
 * saturation flags; the other turns an attitude quaternion into a rotation-vector residual with
 * its Jacobian and noise. Each test fills the estimator's imu_meas fields, passes a predicted
 * OutputState and reads the outcome from a FilterMeasurement.
 */
#include "frontend/imu_measurement_models.h"

#include <memory>

#include <gtest/gtest.h>

#include "frontend/Estimator.h"

namespace {

std::unique_ptr<Estimator> imu_setup() {
  auto e = std::make_unique<Estimator>();
  e->check_satu = true;
  // The limits are in the units of the raw sample. The cases below show the flag coming on just
  // short of them: 9.9 of 10 is flagged and 9.89 is not.
  e->satu_gyro = 10.0;
  e->satu_acc = 3.0;
  e->acc_norm = 1.0;  // samples in g
  e->imu_meas_omg_cov = 0.01;
  e->imu_meas_acc_cov = 0.1;
  return e;
}

}  // namespace

TEST(ImuMeasurementModels, ResidualsAndNoise) {
  auto e = imu_setup();
  // A norm other than 1 shows that the sample is scaled by 9.81 / acc_norm: 0.5 becomes 2.4525,
  // and the x residual is 2.4525 - 2.0 - 0.01 = 0.4425.
  e->acc_norm = 2.0;
  e->imu_meas_gyro = Eigen::Vector3d(0.1, -0.2, 0.3);
  e->imu_meas_acc = Eigen::Vector3d(0.5, 0.0, 1.0);
  OutputState s;
  s.ang_vel = Eigen::Vector3d(0.01, 0.02, 0.03);
  s.gyro_bias = Eigen::Vector3d(0.001, 0.0, -0.001);
  s.lin_acc = Eigen::Vector3d(2.0, 0.1, 4.9);
  s.acc_bias = Eigen::Vector3d(0.01, 0.02, 0.03);
  FilterMeasurement m;
  e->imu_output_residuals(s, m);
  Eigen::Matrix<double, 6, 1> expect;
  expect << 0.1 - 0.01 - 0.001, -0.2 - 0.02, 0.3 - 0.03 + 0.001, 0.5 * 9.81 / 2 - 2.0 - 0.01, -0.1 - 0.02,
      9.81 / 2 - 4.9 - 0.03;
  EXPECT_TRUE(m.imu_residual.isApprox(expect, 1e-12));
  Eigen::Matrix<double, 6, 1> noise;
  noise << 0.01, 0.01, 0.01, 0.1, 0.1, 0.1;
  EXPECT_EQ(m.imu_noise, noise);
}

TEST(ImuMeasurementModels, SaturationFlagsAtTheBoundAndPrintsOnce) {
  struct Case {
    const char* name;
    bool check;
    Eigen::Vector3d gyro, acc;
    std::array<bool, 6> flags;
    const char* output;
  };
  // Flags run gyro x, y, z and then accelerometer x, y, z, the same order as the residual.
  const Case cases[] = {
      {"check off at full scale", false, {10, 10, 10}, {3, 3, 3}, {}, ""},
      {"gyro 9.9 flagged", true, {9.9, 0, 0}, {0, 0, 1}, {true, false, false, false, false, false}, "imu saturation\n"},
      {"gyro 9.89 not", true, {9.89, 0, 0}, {0, 0, 1}, {}, ""},
      {"negative rate flagged", true, {0, -9.95, 0}, {0, 0, 1}, {false, true, false, false, false, false}, "imu saturation\n"},
      {"raw acc 2.97 g flagged", true, {0, 0, 0}, {0, 0, 2.97}, {false, false, false, false, false, true}, "imu saturation\n"},
      {"two axes print once", true, {0, 0, 9.9}, {2.99, 0, 1}, {false, false, true, true, false, false}, "imu saturation\n"},
  };
  for (const Case& c : cases) {
    auto e = imu_setup();
    e->check_satu = c.check;
    e->imu_meas_gyro = c.gyro;
    e->imu_meas_acc = c.acc;
    FilterMeasurement m;
    m.saturated.fill(true);  // cleared by the model
    testing::internal::CaptureStdout();
    e->imu_output_residuals(OutputState(), m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.name;
    EXPECT_EQ(m.saturated, c.flags) << c.name;
    for (int k = 0; k < 6; ++k) {
      // With a default state the residual is the scaled sample itself, so 2.97 g would give
      // 29.1357. A flagged axis gives exactly 0 instead, while the other axes keep their values.
      const double raw = k < 3 ? c.gyro[k] : c.acc[k - 3] * 9.81;
      EXPECT_EQ(m.imu_residual[k], c.flags[k] ? 0.0 : raw) << c.name << " axis " << k;
    }
  }
}

TEST(ImuMeasurementModels, AttitudeResidualIsTheRotationVectorOfTheDifference) {
  auto e = imu_setup();
  const Eigen::Quaterniond ref(Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, -1, 2).normalized()));
  // Scaling all four coefficients keeps the rotation but not the unit length, so the residual is
  // zero only if the length has no influence.
  e->imu_meas_quat = Eigen::Quaterniond(ref.coeffs() * 3.0);  // not unit length
  OutputState s;
  s.rot = ref;
  FilterMeasurement m;
  e->attitude_output_residuals(s, m);
  EXPECT_TRUE(m.valid);
  EXPECT_LT(m.attitude_residual.norm(), 1e-12);
  EXPECT_TRUE(m.attitude_jacobian.isApprox(Eigen::Matrix3d::Identity(), 1e-12));
  EXPECT_EQ(m.attitude_noise, Eigen::Vector3d::Constant(0.1));

  // state = ref ⊗ exp(r): the residual is r, the Jacobian the inverse right
  // Jacobian, checked against the right Jacobian's closed form.
  const Eigen::Vector3d r(0.3, -0.5, 0.2);
  // The offset is multiplied on the right, so r is expressed in the frame of ref. Its length is
  // about 0.616 rad: below pi, so the logarithm gives back r, and far enough from zero for the
  // divisions by t below.
  s.rot = ref * Eigen::Quaterniond(Eigen::AngleAxisd(r.norm(), r.normalized()));
  e->imu_meas_quat = ref;
  e->attitude_output_residuals(s, m);
  EXPECT_TRUE(m.attitude_residual.isApprox(r, 1e-12));
  const double t = r.norm();
  const Eigen::Matrix3d k = skew_symmetric3(r);
  const Eigen::Matrix3d jr =
      Eigen::Matrix3d::Identity() - (1 - std::cos(t)) / (t * t) * k + (t - std::sin(t)) / (t * t * t) * k * k;
  EXPECT_TRUE((m.attitude_jacobian * jr).isApprox(Eigen::Matrix3d::Identity(), 1e-12));

  // A quaternion and its negative give the same residual.
  s.rot.coeffs() *= -1.0;
  // Taken at face value, the negated quaternion would describe a turn of 2 pi - 0.616 rad the
  // other way round; the shorter turn is expected.
  e->attitude_output_residuals(s, m);
  EXPECT_TRUE(m.attitude_residual.isApprox(r, 1e-12));
}

TEST(ImuMeasurementModels, AttitudeWithoutReferenceIsMarkedUnusable) {
  auto e = imu_setup();
  // All four coefficients are zero, so there is no direction to normalise. The result must be
  // flagged invalid and still hold no NaN.
  e->imu_meas_quat = Eigen::Quaterniond(0, 0, 0, 0);
  FilterMeasurement m;
  e->attitude_output_residuals(OutputState(), m);
  EXPECT_FALSE(m.valid);
  EXPECT_TRUE(m.attitude_residual.allFinite());
}
