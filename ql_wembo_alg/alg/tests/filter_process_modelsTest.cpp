/*
 * Checks the process models, Jacobians, noise matrices and GNSS residual of the filter. Random
 * states from fixed seeds go through the C++ functions, and the results are compared with numpy
 * and scipy or with finite differences. The input model has 24 entries and takes the IMU reading
 * from its argument, while the output model has 30 and takes angular velocity and acceleration
 * from the state. In both, entries 0 to 2 hold velocity, 3 to 5 the turn rate and 12 to 14 the
 * acceleration.
 */
#include "frontend/filter_process_models.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "frontend/Estimator.h"
#include "ql_test/RunCommand.h"

namespace {

Eigen::Vector3d random_vec(std::mt19937& rng, double scale) {
  std::uniform_real_distribution<double> u(-scale, scale);
  // C++ does not fix the order in which the three draws are made, so components may swap between
  // compilers. The tests compare results within one run and do not depend on it.
  return Eigen::Vector3d(u(rng), u(rng), u(rng));
}

// Deliberately not unit length: the models must normalise before rotating.
Eigen::Quaterniond random_quat(std::mt19937& rng) {
  std::normal_distribution<double> n(0.0, 1.0);
  return Eigen::Quaterniond(n(rng), n(rng), n(rng), n(rng));
}

// Passes on only stdout; a script that fails shows up later as missing numbers.
std::string run_python(const std::string& script) { return ql_test::runPythonCode(script).out; }

std::string fmt_vec(const Eigen::Vector3d& v) {
  std::ostringstream s;
  // Seventeen digits carry a double through text unchanged, which the exact GNSS comparison relies
  // on.
  s.precision(17);
  s << "[" << v.x() << "," << v.y() << "," << v.z() << "]";
  return s.str();
}

std::string fmt_quat(const Eigen::Quaterniond& q) {  // scipy order x y z w
  // Eigen's constructor takes w first and scipy's from_quat takes it last. scipy also normalises,
  // so non-unit quaternions can be passed as they are.
  std::ostringstream s;
  s.precision(17);
  s << "[" << q.x() << "," << q.y() << "," << q.z() << "," << q.w() << "]";
  return s.str();
}

}  // namespace

TEST(FilterProcessModels, InputModelAtRestIsZero) {
  InputState s;
  s.grav = Eigen::Vector3d(0, 0, -9.81);
  ImuInput in;
  in.acc = Eigen::Vector3d(0, 0, 9.81);
  // At rest the measured +9.81 cancels gravity's -9.81. This needs a default state with zero
  // velocity and biases and an attitude that leaves the z axis in place. The tolerance of 0.0 asks
  // for exact zeros.
  EXPECT_TRUE(input_process_model(s, in).isZero(0.0));
}

TEST(FilterProcessModels, OutputModelDependsOnTheStateAlone) {
  std::mt19937 rng(5);
  OutputState s;
  s.rot = random_quat(rng);
  s.vel = random_vec(rng, 2);
  s.ang_vel = random_vec(rng, 1);
  s.lin_acc = random_vec(rng, 10);
  s.grav = random_vec(rng, 10);
  ImuInput a, b;
  b.acc = random_vec(rng, 10);
  b.gyro = random_vec(rng, 1);
  EXPECT_EQ(output_process_model(s, a), output_process_model(s, b));
  const OutputVector f = output_process_model(s, a);
  // Entries 6 to 11 and 15 to 29 belong to states that the model holds constant, so their rates
  // are exactly zero.
  EXPECT_TRUE(f.segment<6>(6).isZero(0.0));
  EXPECT_TRUE(f.segment<15>(15).isZero(0.0));
}

// numpy/scipy recompute both process models and the GNSS residual from the
// same random states, with non-unit quaternions.
TEST(FilterProcessModels, ModelsAndGnssMeasurementMatchNumpy) {
  std::mt19937 rng(21);
  std::ostringstream py;
  py << "import numpy as np\nfrom scipy.spatial.transform import Rotation as R\n";
  std::vector<InputVector> fin;
  std::vector<OutputVector> fout;
  std::vector<Eigen::Vector3d> gnss;
  const int cases = 5;
  // Every case appends three print statements, with 24, 30 and 3 numbers. Python runs once after
  // the loop, so the reading loop below must follow the same order.
  for (int c = 0; c < cases; ++c) {
    InputState si;
    si.rot = random_quat(rng);
    si.vel = random_vec(rng, 3);
    si.gyro_bias = random_vec(rng, 0.1);
    si.acc_bias = random_vec(rng, 0.2);
    si.grav = random_vec(rng, 10);
    ImuInput in;
    in.acc = random_vec(rng, 10);
    in.gyro = random_vec(rng, 2);
    fin.push_back(input_process_model(si, in));
    // Expected rates: velocity, gyro minus its bias, and the rotated bias-free acceleration plus
    // gravity. The other entries stay zero.
    py << "f=np.zeros(24); f[0:3]=" << fmt_vec(si.vel) << "; f[3:6]=np.array(" << fmt_vec(in.gyro)
       << ")-np.array(" << fmt_vec(si.gyro_bias) << "); f[12:15]=R.from_quat(" << fmt_quat(si.rot)
       << ").apply(np.array(" << fmt_vec(in.acc) << ")-np.array(" << fmt_vec(si.acc_bias) << "))+np.array("
       << fmt_vec(si.grav) << ")\nprint(' '.join(repr(float(v)) for v in f))\n";

    OutputState so;
    so.rot = random_quat(rng);
    so.pos = random_vec(rng, 100);
    so.vel = random_vec(rng, 3);
    so.ang_vel = random_vec(rng, 1);
    so.lin_acc = random_vec(rng, 10);
    so.grav = random_vec(rng, 10);
    // Receives the same IMU reading, but the Python side leaves it out because this model must
    // ignore it.
    fout.push_back(output_process_model(so, in));
    py << "f=np.zeros(30); f[0:3]=" << fmt_vec(so.vel) << "; f[3:6]=" << fmt_vec(so.ang_vel)
       << "; f[12:15]=R.from_quat(" << fmt_quat(so.rot) << ").apply(" << fmt_vec(so.lin_acc) << ")+np.array("
       << fmt_vec(so.grav) << ")\nprint(' '.join(repr(float(v)) for v in f))\n";

    const Eigen::Vector3d p = random_vec(rng, 100);
    FilterMeasurement m;
    gnss_position_residual(so, p, 0.04, m);
    // The one noise number is spread over all three axes unchanged.
    EXPECT_EQ(m.gnss_noise, Eigen::Vector3d::Constant(0.04));
    gnss.push_back(m.gnss_residual);
    py << "print(' '.join(repr(float(v)) for v in np.array(" << fmt_vec(p) << ")-np.array(" << fmt_vec(so.pos)
       << ")))\n";
  }
  std::istringstream out(run_python(py.str()));
  for (int c = 0; c < cases; ++c) {
    for (int i = 0; i < 24; ++i) {
      double v = 0;
      ASSERT_TRUE(out >> v) << "python oracle output missing";
      EXPECT_NEAR(fin[c][i], v, 1e-12) << "input model case " << c << " entry " << i;
    }
    for (int i = 0; i < 30; ++i) {
      double v = 0;
      ASSERT_TRUE(out >> v);
      EXPECT_NEAR(fout[c][i], v, 1e-12) << "output model case " << c << " entry " << i;
    }
    for (int i = 0; i < 3; ++i) {
      double v = 0;
      ASSERT_TRUE(out >> v);
      // Exact equality works here because each entry is a single subtraction and repr prints a
      // double so that it reads back the same. The models above involve a rotation, so they get a
      // tolerance of 1e-12.
      EXPECT_EQ(gnss[c][i], v) << "gnss case " << c;
    }
  }
}

TEST(FilterProcessModels, GnssCallbackReadsTheEstimatorInputs) {
  // The callback receives only the state and the measurement, so position and noise must be placed
  // in the shared estimator first. They stay set afterwards; another test that uses them has to
  // set its own.
  Estimator& e = estimator_instance();
  e.gnss_meas_pos = Eigen::Vector3d(10, 20, 30);
  e.gps_noise_kf = 0.5;
  OutputState s;
  s.pos = Eigen::Vector3d(1, 2, 3);
  FilterMeasurement m;
  gnss_position_measurement(s, m);
  // Measured minus estimated position: 10 - 1, 20 - 2, 30 - 3. The opposite sign would push the
  // filter away from the fix.
  EXPECT_EQ(m.gnss_residual, Eigen::Vector3d(9, 18, 27));
  EXPECT_EQ(m.gnss_noise, Eigen::Vector3d::Constant(0.5));
}

// d f(x ⊞ δ)/dδ by central differences through boxplus.
TEST(FilterProcessModels, ProcessJacobiansMatchFiniteDifferences) {
  std::mt19937 rng(13);
  // Central differences cancel the second-order error, so this step leaves both truncation and
  // rounding well below the 1e-6 limit.
  const double eps = 1e-6;
  for (int trial = 0; trial < 10; ++trial) {
    OutputState so;
    so.rot = random_quat(rng);
    so.ext_rot = random_quat(rng);
    so.vel = random_vec(rng, 3);
    so.ang_vel = random_vec(rng, 1);
    so.lin_acc = random_vec(rng, 10);
    so.grav = random_vec(rng, 10);
    so.gyro_bias = random_vec(rng, 0.1);
    so.acc_bias = random_vec(rng, 0.1);
    ImuInput in;
    in.acc = random_vec(rng, 10);
    in.gyro = random_vec(rng, 2);
    const OutputMatrix jo = output_process_jacobian(so, in);
    for (int k = 0; k < 30; ++k) {
      OutputVector d = OutputVector::Zero();
      d[k] = eps;
      OutputState a = so, b = so;
      // The last argument scales the step, so 1.0 and -1.0 move the state both ways along error
      // entry k. A rotation has three error entries, not four, which is why its quaternion cannot
      // simply be changed by addition.
      output_state_boxplus(a, d, 1.0);
      output_state_boxplus(b, d, -1.0);
      // Dividing by the full distance 2 * eps gives column k of the Jacobian.
      const OutputVector col = (output_process_model(a, in) - output_process_model(b, in)) / (2 * eps);
      EXPECT_LT((col - jo.col(k)).cwiseAbs().maxCoeff(), 1e-6) << "output column " << k;
    }

    InputState si;
    si.rot = random_quat(rng);
    si.vel = random_vec(rng, 3);
    si.gyro_bias = random_vec(rng, 0.1);
    si.acc_bias = random_vec(rng, 0.1);
    si.grav = random_vec(rng, 10);
    const InputMatrix ji = input_process_jacobian(si, in);
    for (int k = 0; k < 24; ++k) {
      InputVector d = InputVector::Zero();
      d[k] = eps;
      InputState a = si, b = si;
      // The 24-entry state has its own boxplus; the procedure is the same as for the output state.
      state_boxplus(a, d, 1.0);
      state_boxplus(b, d, -1.0);
      const InputVector col = (input_process_model(a, in) - input_process_model(b, in)) / (2 * eps);
      EXPECT_LT((col - ji.col(k)).cwiseAbs().maxCoeff(), 1e-6) << "input column " << k;
    }
  }
}

TEST(FilterProcessModels, ProcessNoiseFillsOnlyItsDiagonalBlocks) {
  // Different values for each argument make a swapped pair fail. Comparing the whole matrix also
  // requires zeros off the diagonal and in the blocks without noise.
  const InputMatrix qi = input_process_noise(1, 2, 3, 4);
  InputVector di = InputVector::Zero();
  di.segment<3>(3).setConstant(1);
  di.segment<3>(12).setConstant(2);
  di.segment<3>(15).setConstant(3);
  di.segment<3>(18).setConstant(4);
  EXPECT_EQ(qi, InputMatrix(di.asDiagonal()));
  // Here noise enters at 12, 15, 18, 24 and 27. The block at 3 stays zero, unlike in the input
  // model, where the first argument goes there.
  const OutputMatrix qo = output_process_noise(1, 2, 3, 4, 5);
  OutputVector d = OutputVector::Zero();
  d.segment<3>(12).setConstant(1);
  d.segment<3>(15).setConstant(2);
  d.segment<3>(18).setConstant(3);
  d.segment<3>(24).setConstant(4);
  d.segment<3>(27).setConstant(5);
  EXPECT_EQ(qo, OutputMatrix(d.asDiagonal()));
}
