// Marginal covariances of the incremental solver: against numpy's inverse of
// J^T J on a linear chain, against a numerically differentiated J^T J on a
// pose chain, and as the priors of a restarted window.
#include <gtest/gtest.h>

#include <Eigen/LU>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FactorCosts.h"
#include "GtsamTestSupport.h"
#include "PoseMath.h"
#include "gtsam/ISAM2.h"
#include "gtsam/Symbol.h"
#include "ql_test/SpdlogCapture.h"

namespace {

using namespace gtsam;
using imuBias::ConstantBias;
using symbol_shorthand::B;

ConstantBias biasOf(const Vector& v) { return ConstantBias(v.head<3>(), v.tail<3>()); }

// A chain of four biases: a prior on each (a noisy measurement of a slow
// drift) and a random-walk between factor from each to the next; sigmas
// differ per component.
struct BiasChain {
  NonlinearFactorGraph factors;
  Values values;
  Vector priorSigmas = (Vector(6) << 0.1, 0.2, 0.1, 0.01, 0.02, 0.01).finished();
  Vector walkSigmas = (Vector(6) << 0.05, 0.05, 0.08, 0.005, 0.005, 0.008).finished();
  std::vector<Vector> measured;

  void addState(int k) {
    measured.push_back(Vector::Constant(6, 0.01 * k) + Vector::LinSpaced(6, -0.03, 0.03) * ((k % 2) ? 1 : -1));
    factors.add(PriorFactor<ConstantBias>(B(k), biasOf(measured.back()), noiseModel::Diagonal::Sigmas(priorSigmas)));
    if (k > 0) factors.add(BetweenFactor<ConstantBias>(B(k - 1), B(k), ConstantBias(), noiseModel::Diagonal::Sigmas(walkSigmas)));
    values.insert(B(k), ConstantBias());
  }
};

TEST(MarginalCovariance, LinearChainEqualsNumpyInverseBlocks) {
  BiasChain chain;
  for (int k = 0; k < 4; ++k) chain.addState(k);
  ISAM2 isam;
  ASSERT_TRUE(isam.update(chain.factors, chain.values).ok);
  const std::string input = "{\"prior\":" + gtsam_test::jsonArray({chain.priorSigmas.data(), chain.priorSigmas.data() + 6}) +
                            ",\"walk\":" + gtsam_test::jsonArray({chain.walkSigmas.data(), chain.walkSigmas.data() + 6}) + "}";
  const std::vector<double> o = gtsam_test::runOracle(input, R"(
P, Q = 1 / np.array(data['prior']), 1 / np.array(data['walk'])
n = 4
rows = []
for k in range(n):
    J = np.zeros((6, 6 * n)); J[:, 6 * k:6 * k + 6] = np.diag(P); rows.append(J)
for k in range(1, n):
    J = np.zeros((6, 6 * n)); J[:, 6 * k - 6:6 * k] = -np.diag(Q); J[:, 6 * k:6 * k + 6] = np.diag(Q); rows.append(J)
J = np.vstack(rows)
C = np.linalg.inv(J.T @ J)
emit([C[6 * k:6 * k + 6, 6 * k:6 * k + 6] for k in range(n)])
)");
  ASSERT_EQ(o.size(), 4u * 36);
  for (int k = 0; k < 4; ++k) {
    const Matrix C = isam.marginalCovariance(B(k));
    ASSERT_EQ(C.rows(), 6);
    const Eigen::Map<const Eigen::Matrix<double, 6, 6, Eigen::RowMajor>> expected(&o[36 * k]);
    EXPECT_LT((C - expected).cwiseAbs().maxCoeff(), 1e-10 * expected.cwiseAbs().maxCoeff()) << "key " << k;
  }
}

// On a pose chain: inverse of J^T J with J the central differences of all
// whitened residuals over tangent-space steps of all poses.
TEST(MarginalCovariance, PoseChainEqualsNumericalInverseInTheSameChart) {
  NonlinearFactorGraph f;
  Values v;
  std::vector<Pose3> poses;
  for (int k = 0; k < 4; ++k) poses.emplace_back(Rot3::RzRyRx(0.1 * k, -0.05 * k, 0.4 * k), Point3(2.0 * k, 0.5 * k * k, 0.1 * k));
  f.add(PriorFactor<Pose3>(0, poses[0], noiseModel::Diagonal::Sigmas((Vector(6) << 0.01, 0.01, 0.02, 0.1, 0.1, 0.1).finished())));
  for (int k = 1; k < 4; ++k)
    f.add(BetweenFactor<Pose3>(k - 1, k, poses[k - 1].between(poses[k]), noiseModel::Diagonal::Sigmas((Vector(6) << 0.02, 0.02, 0.05, 0.2, 0.1, 0.1).finished())));
  f.add(GPSFactor(3, poses[3].translation() + Point3(0.3, -0.2, 0.1), noiseModel::Isotropic::Sigma(3, 0.5)));
  for (int k = 0; k < 4; ++k) v.insert(k, poses[k]);
  ISAM2 isam;
  ASSERT_TRUE(isam.update(f, v).ok);
  const Values estimate = isam.calculateEstimate();

  // The residuals as a function of the 24 tangent steps.
  const auto manifold = detail::makePoseManifold();
  std::vector<std::unique_ptr<ceres::CostFunction>> costs;
  for (const auto& factor : detail::Access::factors(f)) costs.emplace_back(detail::makeCost(factor));
  auto residuals = [&](const Eigen::VectorXd& steps) {
    std::vector<std::array<double, 7>> blocks(4);
    for (int k = 0; k < 4; ++k) {
      double base[7];
      detail::poseToBlock(detail::toPoseT(estimate.at<Pose3>(k)), base);
      manifold->Plus(base, steps.data() + 6 * k, blocks[k].data());
    }
    std::vector<double> r;
    for (std::size_t i = 0; i < costs.size(); ++i) {
      std::vector<double*> params;
      for (const Key key : detail::Access::keys(*detail::Access::factors(f)[i])) params.push_back(blocks[key].data());
      std::vector<double> out(costs[i]->num_residuals());
      costs[i]->Evaluate(params.data(), out.data(), nullptr);
      r.insert(r.end(), out.begin(), out.end());
    }
    return Eigen::Map<Eigen::VectorXd>(r.data(), r.size()).eval();
  };
  const Eigen::Index m = residuals(Eigen::VectorXd::Zero(24)).size();
  Matrix J(m, 24);
  for (int c = 0; c < 24; ++c) {
    Eigen::VectorXd step = Eigen::VectorXd::Zero(24);
    step[c] = 1e-6;
    J.col(c) = (residuals(step) - residuals(-step)) / 2e-6;
  }
  const Matrix inverse = (J.transpose() * J).inverse();
  for (int k = 0; k < 4; ++k) {
    const Matrix C = isam.marginalCovariance(k);
    ASSERT_EQ(C.rows(), 6);
    const Matrix expected = inverse.block(6 * k, 6 * k, 6, 6);
    EXPECT_LT((C - expected).cwiseAbs().maxCoeff(), 1e-6 * expected.cwiseAbs().maxCoeff()) << "key " << k;
  }
}

// A linear-Gaussian window restarted from the marginal of its last state
// (as a Gaussian prior at its estimate) continues exactly like the whole
// chain; each solve is followed by one empty update, as the IMU window does.
TEST(MarginalCovariance, RestartFromTheLastMarginalGivesTheUnrestartedAnswer) {
  BiasChain chain;
  for (int k = 0; k < 4; ++k) chain.addState(k);
  ISAM2 whole;
  ASSERT_TRUE(whole.update(chain.factors, chain.values).ok);
  const ConstantBias last = whole.calculateEstimate().at<ConstantBias>(B(3));
  const Matrix marginal = whole.marginalCovariance(B(3));
  ASSERT_EQ(marginal.rows(), 6);

  BiasChain next;
  next.measured = chain.measured;
  next.addState(4);
  ISAM2 restarted;
  NonlinearFactorGraph f;
  f.add(PriorFactor<ConstantBias>(B(3), last, noiseModel::Gaussian::Covariance(marginal)));
  for (const auto& factor : detail::Access::factors(next.factors)) f.add(factor);
  Values v;
  v.insert(B(3), last);
  v.insert(B(4), ConstantBias());
  ASSERT_TRUE(restarted.update(f, v).ok);
  ASSERT_TRUE(restarted.update().ok);
  Values v4;
  v4.insert(B(4), ConstantBias());
  ASSERT_TRUE(whole.update(next.factors, v4).ok);
  ASSERT_TRUE(whole.update().ok);
  const ConstantBias a = whole.calculateEstimate().at<ConstantBias>(B(4)), b = restarted.calculateEstimate().at<ConstantBias>(B(4));
  EXPECT_LT((a.accelerometer() - b.accelerometer()).cwiseAbs().maxCoeff(), 1e-9);
  EXPECT_LT((a.gyroscope() - b.gyroscope()).cwiseAbs().maxCoeff(), 1e-9);
}

TEST(MarginalCovariance, RankDeficientGraphGivesAnEmptyMatrixAndOneLogLine) {
  NonlinearFactorGraph f;
  f.add(GPSFactor(0, Point3(1, 2, 3), noiseModel::Isotropic::Sigma(3, 0.1)));  // the rotation is free
  Values v;
  v.insert(0, Pose3());
  ISAM2 isam;
  ASSERT_TRUE(isam.update(f, v).ok);
  ql_test::SpdlogCapture log;
  EXPECT_EQ(isam.marginalCovariance(0).size(), 0);
  EXPECT_EQ(isam.marginalCovariance(0).size(), 0);
  const std::string text = log.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_THROW(isam.marginalCovariance(7), ValuesKeyDoesNotExist);
}

}  // namespace
