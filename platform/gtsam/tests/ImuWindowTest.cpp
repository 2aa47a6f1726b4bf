// A window of ten states as the IMU preintegration builds it: exact poses
// held by tight priors, IMU samples that are perfect apart from an
// accelerometer bias, weak priors on the first velocity and bias. scipy
// re-integrates the raw samples itself and solves for the velocities and
// biases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Access.h"
#include "GtsamTestSupport.h"
#include "PoseMath.h"
#include "gtsam/ISAM2.h"
#include "gtsam/ImuFactor.h"
#include "gtsam/PriorFactor.h"
#include "gtsam/Symbol.h"

namespace {

using namespace gtsam;
using namespace gtsam::symbol_shorthand;
using imuBias::ConstantBias;

// The scipy script below repeats both values as literals (9.81 and dt = 0.005), so a change here
// has to be made there too.
constexpr double kG = 9.81, kDt = 0.005;
// Twenty samples of 0.005 s make 0.1 s per window, and ten states are joined by nine windows.
constexpr int kStates = 10, kPerWindow = 20;

// R, p and v hold one entry per state, samples one entry fewer: samples[k] leads from state k to
// state k + 1.
struct Window {
  std::vector<Eigen::Matrix3d> R;
  std::vector<Vector3> p, v;
  std::vector<std::vector<std::pair<Vector3, Vector3>>> samples;  // per window: measured acc, gyro
};

// The true motion integrated sample by sample with the preintegration's own
// scheme, so that the samples fit the poses exactly; the accelerometer reads
// 0.05 m/s^2 too much on each axis. The priors on the first velocity and
// bias are weak enough (sigma 100 and 1000) not to pull the solution away
// from the one the samples fit exactly, whatever the IMU residuals weigh.
Window makeWindow() {
  // Added to the recorded accelerometer reading only. The motion is integrated from the unbiased
  // f, so the solver has to find 0.05 on each accelerometer axis and zero for the gyroscope.
  const Vector3 accBias = Vector3::Constant(0.05);
  Window w;
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
  Vector3 p = Vector3::Zero(), v(1.0, 0.2, 0.0);
  const Vector3 g(0, 0, -kG);
  double t = 0;
  for (int k = 0; k < kStates; ++k) {
    w.R.push_back(R);
    w.p.push_back(p);
    w.v.push_back(v);
    // The last state has no window after it; leaving before emplace_back keeps samples at nine
    // entries.
    if (k == kStates - 1) break;
    w.samples.emplace_back();
    for (int i = 0; i < kPerWindow; ++i, t += kDt) {
      const Vector3 omega(0.3 * std::sin(t), 0.2, 0.4 * std::cos(0.5 * t));
      const Vector3 f(0.5 * std::sin(2 * t), 0.3 * std::cos(t), kG + 0.2 * std::sin(t));
      w.samples.back().emplace_back(f + accBias, omega);
      // Position takes the old velocity and rotation, velocity the old rotation, and the rotation
      // moves last. The script steps pk, vk and Rk in the same order; with another order here the
      // samples would no longer fit the poses exactly.
      p += v * kDt + 0.5 * (R * f + g) * kDt * kDt;
      v += (R * f + g) * kDt;
      R = R * Sophus::SO3d::exp(omega * kDt).matrix();
    }
  }
  return w;
}

Pose3 poseOf(const Window& w, int k) {
  const Eigen::Quaterniond q(w.R[k]);
  return Pose3(Rot3::Quaternion(q.w(), q.x(), q.y(), q.z()), w.p[k]);
}

TEST(ImuWindow, VelocitiesAndBiasesMatchAScipySolveOfTheRawSamples) {
  const Window w = makeWindow();
  auto params = PreintegrationParams::MakeSharedU(kG);
  params->accelerometerCovariance = Eigen::Matrix3d::Identity() * 0.01 * 0.01;
  params->gyroscopeCovariance = Eigen::Matrix3d::Identity() * 0.001 * 0.001;
  params->integrationCovariance = Eigen::Matrix3d::Identity() * 1e-4 * 1e-4;
  // Accelerometer before gyroscope, per square root of a second. Over 0.1 s the first sigma
  // becomes 0.02 * sqrt(0.1) = 0.0063; the script scales its own copy of these numbers the same
  // way.
  const Vector walk = (Vector(6) << 0.02, 0.02, 0.02, 0.002, 0.002, 0.002).finished();

  ISAM2Params ip;
  ip.relinearizeThreshold = 0.1;
  ip.relinearizeSkip = 1;
  ISAM2 isam(ip);
  NonlinearFactorGraph f;
  Values v;
  f.add(PriorFactor<Pose3>(X(0), poseOf(w, 0), noiseModel::Isotropic::Sigma(6, 0.001)));
  // The true first velocity is (1.0, 0.2, 0), not zero, but at sigma 100 the x component costs a
  // whitened residual of only 0.01.
  f.add(PriorFactor<Vector3>(V(0), Vector3::Zero(), noiseModel::Isotropic::Sigma(3, 100)));
  f.add(PriorFactor<ConstantBias>(B(0), ConstantBias(), noiseModel::Isotropic::Sigma(6, 1000.0)));
  v.insert(X(0), poseOf(w, 0));
  v.insert(V(0), Vector3::Zero());
  v.insert(B(0), ConstantBias());
  ASSERT_TRUE(isam.update(f, v).ok);
  ConstantBias lastBias;
  NavState last(poseOf(w, 0), Vector3::Zero());
  for (int k = 1; k < kStates; ++k) {
    // A fresh preintegration per window, built at the newest bias estimate, keeps the later
    // first-order bias correction small.
    PreintegratedImuMeasurements pim(params, lastBias);
    for (const auto& [acc, gyro] : w.samples[k - 1]) pim.integrateMeasurement(acc, gyro, kDt);
    NonlinearFactorGraph fk;
    Values vk;
    fk.add(ImuFactor(X(k - 1), V(k - 1), X(k), V(k), B(k - 1), pim));
    // The IMU factor uses B(k - 1), so this factor alone ties the new B(k) to the graph; without
    // it the newest bias would be undetermined.
    fk.add(BetweenFactor<ConstantBias>(B(k - 1), B(k), ConstantBias(), noiseModel::Diagonal::Sigmas(std::sqrt(pim.deltaTij()) * walk)));
    fk.add(PriorFactor<Pose3>(X(k), poseOf(w, k), noiseModel::Isotropic::Sigma(6, 0.001)));
    vk.insert(X(k), poseOf(w, k));
    // lastBias is also the bias pim was built with, so this starting value needs no bias
    // correction.
    vk.insert(V(k), pim.predict(last, lastBias).velocity());
    vk.insert(B(k), lastBias);
    // One update and one empty update per state, as the window is built.
    ASSERT_TRUE(isam.update(fk, vk).ok);
    ASSERT_TRUE(isam.update().ok);
    const Values e = isam.calculateEstimate();
    lastBias = e.at<ConstantBias>(B(k));
    // The next prediction starts from the exact pose and the estimated velocity.
    last = NavState(poseOf(w, k), e.at<Vector3>(V(k)));
  }
  // Taken before the extra updates, so that worstEarly can tell how far two solver passes per
  // state stay from convergence.
  const Values twoIterations = isam.calculateEstimate();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(isam.update().ok);
  const Values converged = isam.calculateEstimate();

  std::ostringstream in;
  // 17 significant digits bring a double through text unchanged.
  in.precision(17);
  in << "{\"R\":[";
  for (int k = 0; k < kStates; ++k) {
    in << (k ? "," : "") << "[";
    // Row by row, as np.reshape reads it: i = 5 is row 1, column 2.
    for (int i = 0; i < 9; ++i) in << (i ? "," : "") << w.R[k](i / 3, i % 3);
    in << "]";
  }
  in << "],\"p\":[";
  for (int k = 0; k < kStates; ++k) in << (k ? "," : "") << "[" << w.p[k].x() << "," << w.p[k].y() << "," << w.p[k].z() << "]";
  in << "],\"samples\":[";
  for (std::size_t k = 0; k < w.samples.size(); ++k) {
    in << (k ? "," : "") << "[";
    for (std::size_t i = 0; i < w.samples[k].size(); ++i) {
      const auto& [a, g] = w.samples[k][i];
      in << (i ? "," : "") << "[" << a.x() << "," << a.y() << "," << a.z() << "," << g.x() << "," << g.y() << "," << g.z() << "]";
    }
    in << "]";
  }
  in << "]}";
  // The script keeps the poses fixed and solves for 9n unknowns: all velocities first, then all
  // biases. Its IMU residuals share one sigma of 1e-5 instead of the preintegrated covariance; the
  // answers still agree because the samples let these residuals go to almost zero together.
  const std::vector<double> o = gtsam_test::runOracle(in.str(), R"(
from scipy.optimize import least_squares
R = [np.reshape(r, (3, 3)) for r in data['R']]
P = [np.array(p) for p in data['p']]
S = [np.array(s) for s in data['samples']]
n, dt, g = len(R), 0.005, np.array([0, 0, -9.81])
walk = np.array([0.02] * 3 + [0.002] * 3) * np.sqrt(dt * len(S[0]))
def exp(w):
    t = np.linalg.norm(w)
    K = np.array([[0, -w[2], w[1]], [w[2], 0, -w[0]], [-w[1], w[0], 0]]) / t
    return np.eye(3) + np.sin(t) * K + (1 - np.cos(t)) * K @ K
def residuals(x):
    v = x[:3 * n].reshape(n, 3)
    b = x[3 * n:].reshape(n, 6)
    out = [v[0] / 100, b[0] / 1000]
    for k in range(n - 1):
        Rk, pk, vk = R[k], P[k], v[k]
        for s in S[k]:
            a = Rk @ (s[:3] - b[k, :3]) + g
            pk = pk + vk * dt + 0.5 * a * dt**2
            vk = vk + a * dt
            Rk = Rk @ exp((s[3:] - b[k, 3:]) * dt)
        out += [Rotation.from_matrix(Rk.T @ R[k + 1]).as_rotvec() / 1e-5, (P[k + 1] - pk) / 1e-5, (v[k + 1] - vk) / 1e-5,
                (b[k + 1] - b[k]) / walk]
    return np.concatenate(out)
sol = least_squares(residuals, np.zeros(9 * n), method='trf', jac='3-point', x_scale='jac', ftol=1e-15, xtol=1e-15, gtol=1e-15)
emit(sol.x)
)");
  ASSERT_EQ(o.size(), 9u * kStates);
  double worstV = 0, worstB = 0, worstEarly = 0;
  for (int k = 0; k < kStates; ++k) {
    const Vector3 vk = converged.at<Vector3>(V(k));
    const ConstantBias bk = converged.at<ConstantBias>(B(k));
    worstV = std::max(worstV, (vk - Vector3(o[3 * k], o[3 * k + 1], o[3 * k + 2])).cwiseAbs().maxCoeff());
    // The biases follow the 30 velocity numbers, six per state: state 2 starts at 30 + 12 = 42,
    // accelerometer first.
    const double* b = &o[3 * kStates + 6 * k];
    worstB = std::max(worstB, (bk.accelerometer() - Vector3(b[0], b[1], b[2])).cwiseAbs().maxCoeff());
    worstB = std::max(worstB, (bk.gyroscope() - Vector3(b[3], b[4], b[5])).cwiseAbs().maxCoeff());
    worstEarly = std::max(worstEarly, (twoIterations.at<Vector3>(V(k)) - vk).cwiseAbs().maxCoeff());
    // Looser than the bound against scipy, because the weak priors still pull the optimum slightly
    // off the truth, and scipy carries the same priors.
    EXPECT_LT((vk - w.v[k]).norm(), 1e-4) << "state " << k << " against the true velocity";
  }
  EXPECT_LT(worstV, 1e-6);
  EXPECT_LT(worstB, 1e-6);
  EXPECT_LT(worstEarly, 1e-4);
  std::cout << "velocity " << worstV << " m/s, bias " << worstB << "; two iterations per state: " << worstEarly << " m/s\n";
}

}  // namespace
