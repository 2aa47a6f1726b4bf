// The factors' analytic Jacobians (in the poses' tangent space) against
// central differences through the pose manifold's Plus. (Ceres' gradient
// checker differentiates in the ambient coordinates, which the tangent-space
// Jacobians deliberately do not use.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "FactorCosts.h"
#include "PoseMath.h"
#include "gtsam/BetweenFactor.h"
#include "gtsam/GPSFactor.h"
#include "gtsam/ImuFactor.h"
#include "gtsam/PriorFactor.h"

namespace {

using namespace gtsam;

// Largest difference between the analytic d(residual)/d(tangent) of every
// block and central differences of step 1e-6: a pose block (7 doubles) is
// moved through the manifold's Plus and its Jacobian read from the first six
// of its seven columns; any other block is moved by plain addition.
double worstJacobianError(const ceres::CostFunction& cost, const ceres::Manifold& manifold, double* const* blocks) {
  const int rows = cost.num_residuals();
  const std::vector<int32_t>& sizes = cost.parameter_block_sizes();
  std::vector<std::vector<double>> jac;
  std::vector<double*> jacPtr;
  for (const int32_t size : sizes) jac.emplace_back(rows * size);
  for (auto& j : jac) jacPtr.push_back(j.data());
  std::vector<double> r(rows), rPlus(rows), rMinus(rows);
  cost.Evaluate(blocks, r.data(), jacPtr.data());
  const double h = 1e-6;
  double worst = 0;
  for (std::size_t b = 0; b < sizes.size(); ++b) {
    const int size = sizes[b];
    const bool pose = size == 7;
    for (int k = 0; k < (pose ? 6 : size); ++k) {
      std::vector<double> saved(blocks[b], blocks[b] + size), moved(size);
      for (const double sign : {1.0, -1.0}) {
        if (pose) {
          double delta[6] = {0, 0, 0, 0, 0, 0};
          delta[k] = sign * h;
          manifold.Plus(saved.data(), delta, moved.data());
        } else {
          moved = saved;
          moved[k] += sign * h;
        }
        std::copy(moved.begin(), moved.end(), blocks[b]);
        cost.Evaluate(blocks, (sign > 0 ? rPlus : rMinus).data(), nullptr);
      }
      std::copy(saved.begin(), saved.end(), blocks[b]);
      for (int i = 0; i < rows; ++i) {
        const double numeric = (rPlus[i] - rMinus[i]) / (2 * h);
        worst = std::max(worst, std::abs(numeric - jac[b][i * size + k]) / (1 + std::abs(numeric)));
      }
    }
  }
  return worst;
}

TEST(FactorJacobians, MatchNumericDifferencesOnThePoseManifold) {
  std::mt19937 rng(9);
  std::normal_distribution<double> n(0.0, 1.0);
  auto randomPose = [&](double angle) {
    return Pose3(Rot3::RzRyRx(angle * n(rng), angle * n(rng), angle * n(rng)), Point3(n(rng), n(rng), n(rng)) * 3);
  };
  const auto manifold = detail::makePoseManifold();
  Matrix A = Matrix::Random(6, 6);
  const auto full6 = noiseModel::Gaussian::Covariance(A * A.transpose() + Matrix::Identity(6, 6));
  const auto diag3 = noiseModel::Diagonal::Sigmas(Vector3(0.1, 0.2, 0.05));
  // Angles from near zero to near a half turn between the poses.
  for (const double angle : {1e-4, 0.3, 1.0, 2.5}) {
    for (int trial = 0; trial < 3; ++trial) {
      const Pose3 a = randomPose(1.0), b = randomPose(angle), m = randomPose(angle);
      const std::vector<NonlinearFactor::shared_ptr> factors = {
          std::make_shared<PriorFactor<Pose3>>(0, m, full6),
          std::make_shared<BetweenFactor<Pose3>>(0, 1, m, full6),
          std::make_shared<GPSFactor>(0, Point3(1, 2, 3), diag3),
      };
      double blockA[7], blockB[7];
      detail::poseToBlock(detail::toPoseT(a), blockA);
      // b relative to a, so that the between error stays below a half turn.
      detail::poseToBlock(detail::compose(detail::toPoseT(a), detail::toPoseT(b)), blockB);
      for (const auto& f : factors) {
        std::unique_ptr<ceres::CostFunction> cost(detail::makeCost(f));
        double* blocks[2] = {blockA, blockB};
        EXPECT_LT(worstJacobianError(*cost, *manifold, blocks), 1e-6) << "angle " << angle;
      }
    }
  }
}

PreintegratedImuMeasurements noisyWindow(const imuBias::ConstantBias& biasHat, unsigned seed) {
  auto params = PreintegrationParams::MakeSharedU(9.81);
  params->accelerometerCovariance = Eigen::Matrix3d::Identity() * 1e-4;
  params->gyroscopeCovariance = Eigen::Matrix3d::Identity() * 1e-6;
  params->integrationCovariance = Eigen::Matrix3d::Identity() * 1e-8;
  PreintegratedImuMeasurements pim(params, biasHat);
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, 1.0);
  for (int i = 0; i < 100; ++i)
    pim.integrateMeasurement(Vector3(n(rng), n(rng), 9.81 + n(rng)), 0.5 * Vector3(n(rng), n(rng), n(rng)), 0.005);
  return pim;
}

// The IMU factor's residual vanishes at its own prediction (also with a bias
// away from the integration's estimate), and its Jacobians over the five
// blocks match central differences in the tangent space.
TEST(FactorJacobians, ImuFactorIsZeroAtItsPredictionAndItsJacobiansMatch) {
  const imuBias::ConstantBias hat(Vector3(0.05, -0.02, 0.01), Vector3(0.001, 0.002, -0.001));
  const imuBias::ConstantBias bias(Vector3(0.06, -0.01, 0.0), Vector3(0.0, 0.003, -0.002));
  const PreintegratedImuMeasurements pim = noisyWindow(hat, 4);
  const auto factor = std::make_shared<ImuFactor>(0, 1, 2, 3, 4, pim);
  std::unique_ptr<ceres::CostFunction> cost(detail::makeCost(factor));
  const auto manifold = detail::makePoseManifold();
  const NavState start(Pose3(Rot3::RzRyRx(0.2, -0.1, 2.0), Point3(5, -2, 1)), Vector3(1.0, 0.5, -0.2));
  const NavState end = pim.predict(start, bias);
  const Pose3 endPose(Rot3::Quaternion(end.quaternion().w(), end.quaternion().x(), end.quaternion().y(), end.quaternion().z()), end.position());
  double xi[7], vi[3], xj[7], vj[3], bi[6];
  detail::poseToBlock(detail::toPoseT(detail::Access::pose(start)), xi);
  detail::poseToBlock(detail::toPoseT(endPose), xj);
  Eigen::Map<Vector3>{vi} = start.velocity();
  Eigen::Map<Vector3>{vj} = end.velocity();
  Eigen::Map<Vector3>{bi} = bias.accelerometer();
  Eigen::Map<Vector3>{bi + 3} = bias.gyroscope();
  double* blocks[5] = {xi, vi, xj, vj, bi};
  double r[9];
  ASSERT_TRUE(cost->Evaluate(blocks, r, nullptr));
  EXPECT_LT((Eigen::Map<Eigen::Matrix<double, 9, 1>>(r).cwiseAbs().maxCoeff()), 1e-9);
  EXPECT_LT(worstJacobianError(*cost, *manifold, blocks), 1e-6) << "at the prediction";
  // And away from it.
  xj[0] += 0.3;
  vj[2] -= 0.2;
  bi[4] += 0.01;
  EXPECT_LT(worstJacobianError(*cost, *manifold, blocks), 1e-6) << "away from the prediction";
}

}  // namespace
