// IMU preintegration: closed-form motions, an independent numpy version of
// the recursion (deltas, bias Jacobians, covariance), and the first-order bias
// correction of the prediction.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "GtsamTestSupport.h"
#include "Access.h"
#include "gtsam/ISAM2.h"
#include "gtsam/ImuFactor.h"
#include "gtsam/PreintegratedImuMeasurements.h"
#include "gtsam/PriorFactor.h"
#include "gtsam/Symbol.h"

namespace {

using namespace gtsam;
using imuBias::ConstantBias;

constexpr double kGravity = 9.81;

// Builds a new object on each call, so a test may change its own copy, as the scatter test does
// with integrationCovariance, without touching the others.
std::shared_ptr<PreintegrationParams> params() {
  auto p = PreintegrationParams::MakeSharedU(kGravity);
  // Sigmas written as squares: 0.01 gives 1e-4, 0.001 gives 1e-6 and 1e-4 gives 1e-8. The numpy
  // recursion repeats these as Sa, Sg and Si, and the noisy runs repeat the first two as sigmas.
  p->accelerometerCovariance = Eigen::Matrix3d::Identity() * 0.01 * 0.01;
  p->gyroscopeCovariance = Eigen::Matrix3d::Identity() * 0.001 * 0.001;
  p->integrationCovariance = Eigen::Matrix3d::Identity() * 1e-4 * 1e-4;
  return p;
}

Eigen::Matrix3d rz(double angle) { return Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()).toRotationMatrix(); }

// 2 s at 200 Hz of constant samples, predicted from rest at the origin.
TEST(Preintegration, ClosedFormMotions) {
  // acc and omega are the constant samples; R, p and v are the state expected after T.
  struct Case {
    const char* what;
    Vector3 acc, omega;
    Eigen::Matrix3d R;
    Vector3 p, v;
  };
  const double T = 2.0;
  const Vector3 a(0.3, -0.2, 0.1);
  // An accelerometer at rest reads +g upwards, which cancels gravity in the prediction. The yaw
  // case turns by 0.5 * 2 = 1 rad about the same vertical and so stays in place. With a = (0.3,
  // -0.2, 0.1), position and velocity both come to (0.6, -0.4, 0.2) after 2 s.
  const Case cases[] = {
      {"level at rest", Vector3(0, 0, kGravity), Vector3::Zero(), Eigen::Matrix3d::Identity(), Vector3::Zero(), Vector3::Zero()},
      {"constant yaw rate", Vector3(0, 0, kGravity), Vector3(0, 0, 0.5), rz(0.5 * T), Vector3::Zero(), Vector3::Zero()},
      {"constant acceleration", a + Vector3(0, 0, kGravity), Vector3::Zero(), Eigen::Matrix3d::Identity(), 0.5 * a * T * T, a * T},
  };
  for (const Case& c : cases) {
    PreintegratedImuMeasurements pim(params());
    // 400 steps of 1/200 s give T. Holding the acceleration over a step is exact for these
    // motions, which is why 1e-9 is a fair bound.
    for (int i = 0; i < 400; ++i) pim.integrateMeasurement(c.acc, c.omega, 1.0 / 200);
    EXPECT_NEAR(pim.deltaTij(), T, 1e-12) << c.what;
    EXPECT_LT((pim.deltaRij().matrix() - c.R).cwiseAbs().maxCoeff(), 1e-9) << c.what;
    const NavState s = pim.predict(NavState(), ConstantBias());
    EXPECT_LT((s.position() - c.p).norm(), 1e-9) << c.what;
    EXPECT_LT((s.velocity() - c.v).norm(), 1e-9) << c.what;
    EXPECT_LT((s.quaternion().toRotationMatrix() - c.R).cwiseAbs().maxCoeff(), 1e-9) << c.what;
  }
}

// A circle of 5 m radius at 2 m/s (body x forward, turning left): the
// samples are held constant over each step, so the error is first order in
// dt.
TEST(Preintegration, CircleErrorHalvesWithTheTimeStep) {
  // w is 2 / 5 = 0.4 rad/s, and the sideways acceleration speed * w is 0.8 m/s^2.
  const double r = 5.0, speed = 2.0, w = speed / r, T = 1.0;
  auto errors = [&](int rate_hz) {
    PreintegratedImuMeasurements pim(params());
    for (int i = 0; i < static_cast<int>(T * rate_hz); ++i)
      pim.integrateMeasurement(Vector3(0, speed * w, kGravity), Vector3(0, 0, w), 1.0 / rate_hz);
    const NavState s = pim.predict(NavState(Pose3(), Vector3(speed, 0, 0)), ConstantBias());
    // The circle's centre lies at (0, r), to the left of the start, and the velocity stays tangent
    // to it.
    const Vector3 p(r * std::sin(w * T), r * (1 - std::cos(w * T)), 0), v(speed * std::cos(w * T), speed * std::sin(w * T), 0);
    return std::make_pair((s.position() - p).norm(), (s.velocity() - v).norm());
  };
  const auto e100 = errors(100), e200 = errors(200);
  EXPECT_LT(e200.first, 1e-3);
  EXPECT_LT(e200.second, 2e-3);
  // Halving dt halves a first-order error, so the ratio should be near 2. A second-order scheme
  // would give about 4 and an error that does not shrink about 1; the limits 1.8 and 2.2 rule out
  // both.
  EXPECT_GT(e100.first / e200.first, 1.8);
  EXPECT_LT(e100.first / e200.first, 2.2);
  EXPECT_GT(e100.second / e200.second, 1.8);
  EXPECT_LT(e100.second / e200.second, 2.2);
}

// The recursion written again in numpy from the same equations, on a random
// 2 s stream at 200 Hz with a bias estimate: deltas, the five bias Jacobians
// and the covariance.
TEST(Preintegration, MatchesAnIndependentNumpyRecursion) {
  std::mt19937 rng(116);
  std::normal_distribution<double> n(0.0, 1.0);
  // Subtracted from each sample before integrating. The script has the same numbers as ba and bg,
  // so both places must change together.
  const ConstantBias biasHat(Vector3(0.05, -0.02, 0.03), Vector3(0.002, -0.001, 0.003));
  PreintegratedImuMeasurements pim(params(), biasHat);
  std::vector<double> samples;
  for (int i = 0; i < 400; ++i) {
    // C++ leaves open in which order the arguments draw from n, but that does not matter here: the
    // script receives the finished samples rather than drawing its own.
    const Vector3 acc = Vector3(n(rng), n(rng), kGravity + n(rng)), omega = 0.5 * Vector3(n(rng), n(rng), n(rng));
    pim.integrateMeasurement(acc, omega, 0.005);
    samples.insert(samples.end(), {acc.x(), acc.y(), acc.z(), omega.x(), omega.y(), omega.z()});
  }
  // All Jacobian updates are computed from the old R and dRg and stored in the n... names first;
  // the state moves only at the end of the loop body. Updating in place would mix old and new
  // values. The covariance is ordered rotation, position, velocity, and the integration noise is
  // added to the position block alone.
  const std::vector<double> o = gtsam_test::runOracle(gtsam_test::jsonArray(samples), R"(
S = np.reshape(data, (-1, 6))
ba, bg = np.array([0.05, -0.02, 0.03]), np.array([0.002, -0.001, 0.003])
Sa, Sg, Si = np.eye(3) * 1e-4, np.eye(3) * 1e-6, np.eye(3) * 1e-8
dt = 0.005
def hat(v):
    return np.array([[0, -v[2], v[1]], [v[2], 0, -v[0]], [-v[1], v[0], 0]])
def jr(phi):
    t = np.linalg.norm(phi)
    W = hat(phi)
    return np.eye(3) - (1 - np.cos(t)) / t**2 * W + (t - np.sin(t)) / t**3 * W @ W
R, p, v = np.eye(3), np.zeros(3), np.zeros(3)
dRg, dPa, dPg, dVa, dVg = [np.zeros((3, 3)) for _ in range(5)]
C = np.zeros((9, 9))
for s in S:
    a, w = s[:3] - ba, s[3:] - bg
    E = Rotation.from_rotvec(w * dt).as_matrix()
    J = jr(w * dt)
    nPa = dPa + dVa * dt - 0.5 * R * dt**2
    nPg = dPg + dVg * dt - 0.5 * R @ hat(a) @ dRg * dt**2
    nVa = dVa - R * dt
    nVg = dVg - R @ hat(a) @ dRg * dt
    nRg = E.T @ dRg - J * dt
    A = np.eye(9)
    A[0:3, 0:3] = E.T
    A[3:6, 0:3] = -0.5 * R @ hat(a) * dt**2
    A[3:6, 6:9] = np.eye(3) * dt
    A[6:9, 0:3] = -R @ hat(a) * dt
    Ba, Bg = np.zeros((9, 3)), np.zeros((9, 3))
    Ba[3:6], Ba[6:9], Bg[0:3] = 0.5 * R * dt**2, R * dt, J * dt
    C = A @ C @ A.T + Ba @ (Sa / dt) @ Ba.T + Bg @ (Sg / dt) @ Bg.T
    C[3:6, 3:6] += Si * dt
    p, v, R = p + v * dt + 0.5 * R @ a * dt**2, v + R @ a * dt, R @ E
    dRg, dPa, dPg, dVa, dVg = nRg, nPa, nPg, nVa, nVg
emit(np.concatenate([R.ravel(), p, v, dRg.ravel(), dPa.ravel(), dPg.ravel(), dVa.ravel(), dVg.ravel(), C.ravel()]))
)");
  // Rotation, position, velocity, five 3x3 Jacobians (45) and the 9x9 covariance (81), 141 numbers
  // in all.
  ASSERT_EQ(o.size(), 9u + 3 + 3 + 45 + 81);
  // A view into o, not a copy, read row by row as ravel() wrote it.
  auto matrix3 = [&](std::size_t at) { return Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(&o[at]); };
  EXPECT_LT((pim.deltaRij().matrix() - matrix3(0)).cwiseAbs().maxCoeff(), 1e-10);
  EXPECT_LT((pim.deltaPij() - Vector3(o[9], o[10], o[11])).cwiseAbs().maxCoeff(), 1e-10);
  EXPECT_LT((pim.deltaVij() - Vector3(o[12], o[13], o[14])).cwiseAbs().maxCoeff(), 1e-10);
  // The order has to follow the script's emit: dRg, dPa, dPg, dVa, dVg. The position Jacobian for
  // the gyroscope bias, k = 2, is then read at 15 + 18 = 33.
  const Eigen::Matrix3d* jacobians[5] = {&pim.delRdelBiasOmega(), &pim.delPdelBiasAcc(), &pim.delPdelBiasOmega(),
                                         &pim.delVdelBiasAcc(), &pim.delVdelBiasOmega()};
  for (int k = 0; k < 5; ++k) EXPECT_LT((*jacobians[k] - matrix3(15 + 9 * k)).cwiseAbs().maxCoeff(), 1e-10) << "Jacobian " << k;
  // The covariance begins after 15 state numbers and 45 Jacobian numbers.
  const Eigen::Map<const Eigen::Matrix<double, 9, 9, Eigen::RowMajor>> C(&o[60]);
  // Relative to the largest entry, because the covariance entries are themselves small and an
  // absolute bound would say little.
  EXPECT_LT((pim.preintMeasCov() - C).cwiseAbs().maxCoeff(), 1e-10 * C.cwiseAbs().maxCoeff());
}

// 20 000 noisy integrations in numpy (white noise of the given densities,
// sampled as density / dt per sample) scatter (Log dR, dp, dv) with the
// covariance the recursion predicts.
TEST(Preintegration, CovarianceMatchesTheScatterOfNoisyRuns) {
  auto p = params();
  p->integrationCovariance.setZero();  // no sensor noise to sample for it
  std::mt19937 rng(8);
  std::normal_distribution<double> n(0.0, 1.0);
  PreintegratedImuMeasurements pim(p);
  std::vector<double> samples;
  for (int i = 0; i < 400; ++i) {
    const Vector3 acc = Vector3(n(rng), n(rng), kGravity + n(rng)), omega = 0.5 * Vector3(n(rng), n(rng), n(rng));
    // pim sees the samples without noise: its covariance is the prediction, and the script adds
    // the noise to the same samples.
    pim.integrateMeasurement(acc, omega, 0.005);
    samples.insert(samples.end(), {acc.x(), acc.y(), acc.z(), omega.x(), omega.y(), omega.z()});
  }
  // With density 1e-4 and dt = 0.005 the accelerometer variance per sample is 0.02, a sigma of
  // 0.01 / sqrt(dt) = 0.141. A run with zero noise gives the reference; the rotation scatter is
  // the log of R0^T R, which matches the rotation entries of the covariance.
  const std::vector<double> diag = gtsam_test::runOracle(gtsam_test::jsonArray(samples), R"(
S = np.reshape(data, (-1, 6))
dt, N = 0.005, 20000
rng = np.random.default_rng(1)
def run(noise_a, noise_g):
    R = np.tile(np.eye(3), (N, 1, 1))
    p, v = np.zeros((N, 3)), np.zeros((N, 3))
    for k, s in enumerate(S):
        a = s[:3] + noise_a[:, k]
        w = s[3:] + noise_g[:, k]
        Ra = np.einsum('nij,nj->ni', R, a)
        p = p + v * dt + 0.5 * Ra * dt**2
        v = v + Ra * dt
        R = np.einsum('nij,njk->nik', R, Rotation.from_rotvec(w * dt).as_matrix())
    return R, p, v
zero = np.zeros((1, len(S), 3))
R0, p0, v0 = run(zero, zero)
R, p, v = run(rng.normal(0, 0.01 / np.sqrt(dt), (N, len(S), 3)), rng.normal(0, 0.001 / np.sqrt(dt), (N, len(S), 3)))
theta = Rotation.from_matrix(np.einsum('ji,njk->nik', R0[0], R)).as_rotvec()
E = np.hstack([theta, p - p0[0], v - v0[0]])
emit(np.diag(np.cov(E.T)))
)");
  ASSERT_EQ(diag.size(), 9u);
  // A variance estimated from 20 000 runs scatters by about sqrt(2 / 20000) = 1 %, so 5 % leaves
  // room for chance yet still catches a wrong factor. Only the diagonal is compared.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(diag[i] / pim.preintMeasCov()(i, i), 1.0, 0.05) << "entry " << i;
}

// predict with a changed bias (first-order correction) against integrating
// the same samples again with that bias.
TEST(Preintegration, BiasCorrectedPredictionMatchesReintegration) {
  std::mt19937 rng(3);
  std::normal_distribution<double> n(0.0, 1.0);
  const ConstantBias biasHat(Vector3(0.1, 0.0, -0.05), Vector3(0.0, 0.01, 0.0));
  const ConstantBias bias(biasHat.accelerometer() + Vector3(1e-2, -1e-2, 1e-2), biasHat.gyroscope() + Vector3(-1e-3, 1e-3, 1e-3));
  // corrected integrates at biasHat and has to shift its result to bias through its Jacobians;
  // again integrates at bias directly and needs no shift.
  PreintegratedImuMeasurements corrected(params(), biasHat), again(params(), bias);
  for (int i = 0; i < 100; ++i) {
    const Vector3 acc = Vector3(n(rng), n(rng), kGravity + n(rng)), omega = 0.5 * Vector3(n(rng), n(rng), n(rng));
    corrected.integrateMeasurement(acc, omega, 0.005);
    again.integrateMeasurement(acc, omega, 0.005);
  }
  // Turned, displaced and moving, so that errors in rotating the deltas into the world frame or in
  // carrying the start velocity would show.
  const NavState start(Pose3(Rot3::RzRyRx(0.1, -0.2, 1.0), Point3(1, 2, 3)), Vector3(1, -1, 0.5));
  const NavState a = corrected.predict(start, bias), b = again.predict(start, bias);
  // Over 0.5 s an accelerometer bias change of 0.01 moves the velocity by about 5e-3 m/s and the
  // position by about 1.25e-3 m per axis. Ignoring the bias change would therefore miss the 1e-5
  // bounds by far.
  EXPECT_LT((a.position() - b.position()).norm(), 1e-5);
  EXPECT_LT((a.velocity() - b.velocity()).norm(), 1e-5);
  EXPECT_LT(a.quaternion().angularDistance(b.quaternion()), 1e-5);
  corrected.resetIntegrationAndSetBias(bias);
  EXPECT_EQ(corrected.deltaTij(), 0.0);
  // With no time integrated, neither the start velocity nor gravity may move the position, so
  // exact equality is asked for.
  EXPECT_EQ(corrected.predict(start, bias).position(), start.position());
}

// Two states joined by an IMU factor, poses and the first velocity and bias
// held by priors: the solver puts the second velocity at the prediction.
TEST(Preintegration, ImuFactorWindowSolvesToThePrediction) {
  using namespace symbol_shorthand;
  std::mt19937 rng(21);
  std::normal_distribution<double> n(0.0, 1.0);
  const ConstantBias bias(Vector3(0.05, 0.0, -0.02), Vector3(0.001, 0.0, 0.002));
  PreintegratedImuMeasurements pim(params(), bias);
  for (int i = 0; i < 100; ++i) pim.integrateMeasurement(Vector3(n(rng), n(rng), kGravity + n(rng)), 0.3 * Vector3(n(rng), n(rng), n(rng)), 0.005);
  const NavState start(Pose3(Rot3::RzRyRx(0.1, 0.05, 0.7), Point3(1, 2, 0)), Vector3(1.5, -0.5, 0.1));
  // Predicted with the bias pim was built with, so no correction enters the expected end state.
  const NavState end = pim.predict(start, bias);
  const Eigen::Quaterniond q = end.quaternion();
  const Pose3 endPose(Rot3::Quaternion(q.w(), q.x(), q.y(), q.z()), end.position());

  NonlinearFactorGraph f;
  f.add(PriorFactor<Pose3>(X(0), detail::Access::pose(start), noiseModel::Isotropic::Sigma(6, 0.001)));
  f.add(PriorFactor<Vector3>(V(0), start.velocity(), noiseModel::Isotropic::Sigma(3, 0.001)));
  f.add(PriorFactor<ConstantBias>(B(0), bias, noiseModel::Isotropic::Sigma(6, 0.001)));
  // The only factor that touches V(1): the second velocity is determined through it alone.
  f.add(ImuFactor(X(0), V(0), X(1), V(1), B(0), pim));
  // Placed at the prediction itself, so all factors agree and their residuals can vanish together;
  // the answer does not depend on how the sigmas weigh against each other.
  f.add(PriorFactor<Pose3>(X(1), endPose, noiseModel::Isotropic::Sigma(6, 0.001)));
  Values v;
  v.insert(X(0), detail::Access::pose(start));
  // Both velocities and the bias start at zero instead of at the answer, so the solver has to move
  // them.
  v.insert(V(0), Vector3::Zero());
  v.insert(B(0), ConstantBias());
  v.insert(X(1), endPose);
  v.insert(V(1), Vector3::Zero());
  ISAM2 isam;
  // A single update has to reach the solution here; no empty update follows.
  ASSERT_TRUE(isam.update(f, v).ok);
  EXPECT_LT((isam.calculateEstimate().at<Vector3>(V(1)) - end.velocity()).norm(), 1e-6);
}

}  // namespace
