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
#include "gtsam/PriorFactor.h"

namespace {

using namespace gtsam;

// Largest difference between the analytic d(residual)/d(tangent) of every
// pose block and central differences of step h.
double worstJacobianError(const ceres::CostFunction& cost, const ceres::Manifold& manifold, double* const* blocks) {
  const int rows = cost.num_residuals();
  const std::size_t nBlocks = cost.parameter_block_sizes().size();
  std::vector<std::vector<double>> jac(nBlocks, std::vector<double>(rows * 7));
  std::vector<double*> jacPtr;
  for (auto& j : jac) jacPtr.push_back(j.data());
  std::vector<double> r(rows), rPlus(rows), rMinus(rows);
  cost.Evaluate(blocks, r.data(), jacPtr.data());
  const double h = 1e-6;
  double worst = 0;
  for (std::size_t b = 0; b < nBlocks; ++b) {
    for (int k = 0; k < 6; ++k) {
      double delta[6] = {0, 0, 0, 0, 0, 0}, saved[7], moved[7];
      std::copy(blocks[b], blocks[b] + 7, saved);
      delta[k] = h;
      manifold.Plus(saved, delta, moved);
      std::copy(moved, moved + 7, blocks[b]);
      cost.Evaluate(blocks, rPlus.data(), nullptr);
      delta[k] = -h;
      manifold.Plus(saved, delta, moved);
      std::copy(moved, moved + 7, blocks[b]);
      cost.Evaluate(blocks, rMinus.data(), nullptr);
      std::copy(saved, saved + 7, blocks[b]);
      for (int i = 0; i < rows; ++i) {
        const double numeric = (rPlus[i] - rMinus[i]) / (2 * h);
        worst = std::max(worst, std::abs(numeric - jac[b][i * 7 + k]) / (1 + std::abs(numeric)));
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

}  // namespace
