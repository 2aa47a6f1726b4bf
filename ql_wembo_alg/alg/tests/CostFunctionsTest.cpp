// The eight residual functors of the pose graph and the registration: the
// residual values of hand-computed cases, and the dual-number Jacobians
// against central differences of the plain double evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "PoseTestSupport.h"
#include "backend/AutoDiffBetweenCost.h"
#include "backend/AutoDiffGpsOffsetCost.h"
#include "backend/AutoDiffGpsPositionCost.h"
#include "backend/AutoDiffGpsTransCost.h"
#include "backend/AutoDiffPoint2PlaneCost.h"
#include "backend/AutoDiffPositionBetweenCost.h"
#include "backend/AutoDiffPositionCost.h"
#include "backend/AutoDiffRotationCost.h"

namespace {

using pose_test::Block;
using pose_test::block_of;
using pose_test::make_pose;
using Matrix6d = Eigen::Matrix<double, 6, 6>;

// The first three residuals are translation and the last three rotation. With this diagonal weight
// an error of 0.37 in x becomes 37, and 0.21 rad about z becomes 210.
const Matrix6d kEdgeWeight = (Eigen::Matrix<double, 6, 1>() << 100, 100, 100, 1000, 1000, 1000).finished().asDiagonal();

// Overload for an affine pose, next to the imported one that takes a quaternion and a translation.
Block block_of(const Eigen::Affine3d& pose) {
  Block b;
  affine_to_pose_block(pose, b.data());
  return b;
}

// With no Jacobian array requested, Ceres runs the functor on plain doubles, which makes this the
// reference the dual numbers are compared with. The parameter pointers refer into the caller's
// blocks, whose count and lengths must be those the cost declares. EXPECT is used since a gtest
// ASSERT cannot appear in a function that returns a value.
std::vector<double> evaluate(const ceres::CostFunction& cost, const std::vector<std::vector<double>>& blocks) {
  std::vector<const double*> params;
  for (const auto& b : blocks) params.push_back(b.data());
  std::vector<double> r(cost.num_residuals());
  EXPECT_TRUE(cost.Evaluate(params.data(), r.data(), nullptr));
  return r;
}

void expect_residuals(const ceres::CostFunction& cost, const std::vector<std::vector<double>>& blocks,
                      const std::vector<double>& expected, double tol, const std::string& label) {
  // The tolerance is absolute and applies after weighting, so 1e-12 on a residual weighted by 1000
  // allows an error of only 1e-15 before the weight.
  const std::vector<double> r = evaluate(cost, blocks);
  ASSERT_EQ(r.size(), expected.size()) << label;
  for (size_t k = 0; k < r.size(); ++k) EXPECT_NEAR(r[k], expected[k], tol) << label << " residual " << k;
}

// Dual-number Jacobians against a Richardson-extrapolated central difference
// of the double evaluation, in the blocks' ambient coordinates, within 1e-6
// relative to the size of each block's Jacobian.
void expect_jacobians_match(const ceres::CostFunction& cost, const std::vector<std::vector<double>>& blocks,
                            const std::string& label) {
  const int n_res = cost.num_residuals();
  const std::vector<int32_t>& sizes = cost.parameter_block_sizes();
  ASSERT_EQ(sizes.size(), blocks.size()) << label;
  std::vector<const double*> params;
  for (const auto& b : blocks) params.push_back(b.data());
  std::vector<double> residuals(n_res);
  std::vector<std::vector<double>> jac(sizes.size());
  std::vector<double*> jac_ptrs;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Ceres fills each Jacobian row by row, one row per residual and one column per parameter of
    // the block. The outer vector already has its final size, so the pointer stored next stays
    // valid while the other blocks are added.
    jac[i].assign(n_res * sizes[i], 0.0);
    jac_ptrs.push_back(jac[i].data());
  }
  ASSERT_TRUE(cost.Evaluate(params.data(), residuals.data(), jac_ptrs.data())) << label;

  for (size_t b = 0; b < sizes.size(); ++b) {
    double scale = 1.0;
    // Starting the scale at 1 keeps the tolerance from shrinking to nothing for blocks with tiny
    // derivatives. A block whose largest entry is 250 is checked within 2.5e-4, one whose largest
    // entry is 0.01 within 1e-6.
    for (double v : jac[b]) scale = std::max(scale, std::abs(v));
    for (int k = 0; k < sizes[b]; ++k) {
      // Moves one stored coordinate and leaves the others alone. For a quaternion entry this takes
      // the block off unit length, which is intended: the dual numbers also differentiate by the
      // raw coordinates, so both sides see the same unnormalised input.
      auto central = [&](double h) {
        std::vector<std::vector<double>> plus = blocks, minus = blocks;
        plus[b][k] += h;
        minus[b][k] -= h;
        const std::vector<double> rp = evaluate(cost, plus), rm = evaluate(cost, minus);
        std::vector<double> d(n_res);
        for (int r = 0; r < n_res; ++r) d[r] = (rp[r] - rm[r]) / (2 * h);
        return d;
      };
      // A much smaller step would make things worse, because the rounding error of the residuals
      // is divided by 2h. At 1e-4 the extrapolated truncation error is already far below the
      // tolerance for smooth residuals.
      const double h = 1e-4;
      const std::vector<double> coarse = central(h), fine = central(h / 2);
      for (int r = 0; r < n_res; ++r) {
        // The error of a central difference starts with a term in h squared, which is four times
        // smaller at half the step, so this combination cancels it. For x cubed at 1 the coarse
        // value is 3 + h^2 and the fine one 3 + h^2/4, and the result is exactly 3.
        const double numeric = (4 * fine[r] - coarse[r]) / 3;
        // Row-major index: in a block of seven parameters, residual 2 and parameter 3 sit at entry
        // 2 * 7 + 3 = 17.
        EXPECT_NEAR(jac[b][r * sizes[b] + k], numeric, 1e-6 * scale)
            << label << ": block " << b << " residual " << r << " parameter " << k;
      }
    }
  }
}

// The helpers take vectors because block lengths differ: a pose has seven values, a time offset
// just one.
std::vector<double> vec(const Block& b) { return std::vector<double>(b.begin(), b.end()); }

TEST(CostFunctions, BetweenCostResidualsOfTheEdgeExamples) {
  const Eigen::Affine3d identity = Eigen::Affine3d::Identity();
  std::unique_ptr<ceres::CostFunction> cost(AutoDiffBetweenCost::Create(identity, kEdgeWeight));
  const double d = 0.37, alpha = 0.21;
  const Block id = block_of(identity);
  const Block shifted = block_of(make_pose(0.0, Eigen::Vector3d::UnitZ(), Eigen::Vector3d(d, 0, 0)));
  const Block turned = block_of(make_pose(alpha, Eigen::Vector3d::UnitZ(), Eigen::Vector3d::Zero()));
  const Block generic = block_of(make_pose(0.8, Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(4, -1, 2)));
  // Equal vertices have an identity relative pose whatever their common pose is, so a generic one
  // is used to show that it cancels.
  expect_residuals(*cost, {vec(generic), vec(generic)}, {0, 0, 0, 0, 0, 0}, 1e-12, "equal vertices");
  expect_residuals(*cost, {vec(id), vec(shifted)}, {100 * d, 0, 0, 0, 0, 0}, 1e-12, "translation");
  // The rotation residual is the angle itself. Twice the vector part of the quaternion would be
  // close, 2 * sin(0.105) = 0.2096 instead of 0.21, but far outside the 1e-12 tolerance.
  expect_residuals(*cost, {vec(id), vec(turned)}, {0, 0, 0, 0, 0, 1000 * alpha}, 1e-12, "rotation");

  // A vertex quaternion scaled by a positive factor gives the same residual.
  std::unique_ptr<ceres::CostFunction> measured(AutoDiffBetweenCost::Create(
      make_pose(0.3, Eigen::Vector3d(0, 1, 1), Eigen::Vector3d(1, 0, 0)), kEdgeWeight));
  Block scaled = generic;
  // Entries 3 to 6 are the quaternion. The translation in entries 0 to 2 must not be scaled, since
  // that would move the vertex.
  for (int k = 3; k < 7; ++k) scaled[k] *= 2.5;
  // The measurement differs from the relative pose here, so the residuals compared are not simply
  // zeros.
  const std::vector<double> r = evaluate(*measured, {vec(id), vec(generic)});
  expect_residuals(*measured, {vec(id), vec(scaled)}, r, 1e-9, "scaled quaternion");

  // The measurement is the relative pose T_i^-1 T_j, with its rotation taken
  // as the polar factor of a slightly scaled matrix.
  const Eigen::Affine3d pose_i = make_pose(1.1, Eigen::Vector3d(1, 0, 1), Eigen::Vector3d(1, 2, 3));
  const Eigen::Affine3d pose_j = make_pose(-0.4, Eigen::Vector3d(0, 1, 2), Eigen::Vector3d(-2, 0, 1));
  Eigen::Affine3d relative = pose_i.inverse() * pose_j;
  // Only the 3x3 part is scaled. The translation stays exact, so the expected residual is zero in
  // all six entries once the scale is removed.
  relative.linear() *= 1.001;
  std::unique_ptr<ceres::CostFunction> exact(AutoDiffBetweenCost::Create(relative, kEdgeWeight));
  expect_residuals(*exact, {vec(block_of(pose_i)), vec(block_of(pose_j))}, {0, 0, 0, 0, 0, 0}, 1e-9,
                   "relative pose");
}

TEST(CostFunctions, PositionAndRotationPriors) {
  const Eigen::Matrix3d w = Eigen::Vector3d(1, 2, 3).asDiagonal();
  const Eigen::Vector3d delta(1.0, -2.0, 0.5);
  std::unique_ptr<ceres::CostFunction> between(AutoDiffPositionBetweenCost::Create(delta, w));
  // Zero whenever t_j - t_i = delta, whatever the orientations.
  const Block a = block_of(make_pose(0.7, Eigen::Vector3d(1, 1, 0), Eigen::Vector3d(3, 3, 3)));
  const Block b = block_of(make_pose(-2.0, Eigen::Vector3d(0, 1, 0), Eigen::Vector3d(3, 3, 3) + delta));
  expect_residuals(*between, {vec(a), vec(b)}, {0, 0, 0}, 1e-12, "position difference met");
  // The sign is actual minus measured. Both blocks are the same, so the actual difference is 0 and
  // the error is (-1, 2, -0.5); the weights 1, 2, 3 turn it into (-1, 4, -1.5).
  expect_residuals(*between, {vec(a), vec(a)}, {-1.0, 4.0, -1.5}, 1e-12, "position difference missed");

  std::unique_ptr<ceres::CostFunction> position(AutoDiffPositionCost::Create(Eigen::Vector3d(1, 1, 1), w));
  // The block lies at (3, 3, 3) and the prior at (1, 1, 1), an error of 2 per axis before the
  // weights 1, 2, 3.
  expect_residuals(*position, {vec(a)}, {2, 4, 6}, 1e-12, "position prior");

  // Block orientation = measurement turned by alpha about its own z axis.
  const Eigen::Quaterniond measured(Eigen::AngleAxisd(0.9, Eigen::Vector3d(1, -1, 2).normalized()));
  const double alpha = 0.15;
  // The extra turn is multiplied on the right, which makes it a turn about the measured frame's
  // own z axis. On the left it would be about the fixed z axis, and the error would spread over
  // all three residuals.
  const Eigen::Quaterniond turned = measured * Eigen::Quaterniond(Eigen::AngleAxisd(alpha, Eigen::Vector3d::UnitZ()));
  std::unique_ptr<ceres::CostFunction> rotation(AutoDiffRotationCost::Create(measured, w));
  // Here the sign is the other way round from the position costs: a block turned by +0.15 gives -3
  // * 0.15 = -0.45. The translation (5, 6, 7) has no influence.
  expect_residuals(*rotation, {vec(block_of(turned, Eigen::Vector3d(5, 6, 7)))}, {0, 0, -3 * alpha}, 1e-12,
                   "rotation prior");
  expect_residuals(*rotation, {vec(block_of(measured, Eigen::Vector3d::Zero()))}, {0, 0, 0}, 1e-12,
                   "rotation prior met");
}

TEST(CostFunctions, GpsPositionCostExamples) {
  const Block identity = block_of(Eigen::Quaterniond::Identity(), Eigen::Vector3d::Zero());
  const Eigen::Matrix3d l = Eigen::Vector3d(2, 3, 4).asDiagonal();
  const Eigen::Matrix3d i3 = Eigen::Matrix3d::Identity();
  const Eigen::Vector3d zero = Eigen::Vector3d::Zero();
  struct Case {
    const char* name;
    Eigen::Vector3d a, b;
    double tau, theta;
    Eigen::Vector3d e;
    Eigen::Matrix3d l;
    std::vector<double> expected;
  };
  // The residual is predicted minus measured, weighted by l: with everything else at zero, (1, 2,
  // 3) gives -(1 * 2, 2 * 3, 3 * 4). In the second case the measurement becomes 1 - 0.5 * 2 = 0
  // along x, which the identity pose meets exactly.
  const std::vector<Case> cases = {
      {"plain position", {1, 2, 3}, zero, 0.0, 0.0, zero, l, {-2, -6, -12}},
      // The offset moves the measurement back along the velocity.
      {"time offset", {1, 0, 0}, {2, 0, 0}, 0.5, 0.0, zero, i3, {0, 0, 0}},
      // theta = 90 turns the mount lever arm (1, 0, 0) up to (0, 0, 1).
      {"tilted lever arm", zero, zero, 0.0, 90.0, {1, 0, 0}, i3, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    // Theta is passed in degrees. The fourth and fifth arguments are neutral in these cases, a
    // zero vector and an identity matrix; the Jacobian test passes other values for both.
    std::unique_ptr<ceres::CostFunction> cost(AutoDiffGpsPositionCost::Create(c.a, c.b, c.theta, zero, i3, c.e, c.l));
    // The block order is fixed: two pose blocks, then a block holding the time offset alone.
    expect_residuals(*cost, {vec(identity), vec(identity), {c.tau}}, c.expected, 1e-12, c.name);
  }
}

TEST(CostFunctions, BarriersGiveTheirValues) {
  const Block origin = block_of(Eigen::Quaterniond::Identity(), Eigen::Vector3d::Zero());
  const Block general = block_of(make_pose(0.6, Eigen::Vector3d(1, 2, 2), Eigen::Vector3d(10, -3, 1)));
  struct Case {
    const char* name;
    Block initial, current;
    std::vector<double> expected;
  };
  const double base = 0.1;
  // A barrier is not zero at its start value but 0.1, that is exp(0) / 10. The expected values fit
  // an exponent growing with the square of the displacement: 200 * 0.1^2 = 2 and 200 * 0.2^2 = 8
  // for translation, 100 * 0.2^2 = 4 for rotation. Each axis has its own residual, so moving one
  // leaves the other five at 0.1.
  const std::vector<Case> cases = {
      {"at the initial value", general, general, {base, base, base, base, base, base}},
      {"0.1 along x", origin, block_of(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.1, 0, 0)), {std::exp(2.0) / 10, base, base, base, base, base}},
      {"0.2 along y", origin, block_of(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0, 0.2, 0)), {base, std::exp(8.0) / 10, base, base, base, base}},
      {"0.2 rad about z", origin, block_of(Eigen::Quaterniond(Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitZ())), Eigen::Vector3d::Zero()), {base, base, base, base, base, std::exp(4.0) / 10}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<ceres::CostFunction> cost(AutoDiffGpsTransCost::Create(c.initial.data()));
    expect_residuals(*cost, {vec(c.current)}, c.expected, 1e-9, c.name);
  }
  // Plain magnitudes of the two exponentials above: a shift of 0.2 costs over fifty times as much
  // as a turn of 0.2 rad.
  EXPECT_NEAR(std::exp(8.0) / 10, 298.1, 0.05);
  EXPECT_NEAR(std::exp(4.0) / 10, 5.46, 0.005);

  std::unique_ptr<ceres::CostFunction> offset(AutoDiffGpsOffsetCost::Create(0.3));
  expect_residuals(*offset, {{0.3}}, {0.1}, 1e-15, "offset at tau0");
  // Being 0.05 off gives the same value on either side of 0.3, so the barrier does not favour a
  // sign. The exponent 0.5 again fits 200 * 0.05^2.
  expect_residuals(*offset, {{0.35}}, {std::exp(0.5) / 10}, 1e-12, "offset +0.05");
  expect_residuals(*offset, {{0.25}}, {std::exp(0.5) / 10}, 1e-12, "offset -0.05");
}

TEST(CostFunctions, PointToPlaneIsWeightedSignedDistance) {
  const Eigen::Affine3d pose = make_pose(0.5, Eigen::Vector3d(1, 1, 0), Eigen::Vector3d(1, 2, 3));
  const Eigen::Vector3d normal = Eigen::Vector3d(1, 2, -2).normalized();
  const Eigen::Vector3d c(4, 5, 6);
  const double d = 0.023;
  for (double offset : {0.0, d, -d}) {
    // Builds the point in the world at a known height over the plane, slides it 0.7 within the
    // plane, then brings it into the body frame with the inverse pose. The slide is perpendicular
    // to the normal and must not show in the residual; heights of 0.023 and -0.023 give 2.3 and
    // -2.3.
    const Eigen::Vector3d p = pose.inverse() * (c + offset * normal + 0.7 * normal.unitOrthogonal());
    std::unique_ptr<ceres::CostFunction> cost(AutoDiffPoint2PlaneCost::Create(c, normal, p, 100.0));
    expect_residuals(*cost, {vec(block_of(pose))}, {100.0 * offset}, 1e-12, "point to plane");
  }
}

// Both sides of the comparison evaluate the same functor, so this test covers the derivatives
// only; the values are covered by the tests above. Beside generic poses it uses poses at and very
// near a perfect match, where the rotation angle goes to zero and a formula that divides by it, or
// takes the root of a zero norm, would yield NaN or infinite derivatives.
TEST(CostFunctions, JetJacobiansMatchCentralDifferences) {
  // The seed is fixed and all random poses come from this one generator, so the order of the draws
  // matters: a new draw placed between them changes every later pose.
  std::mt19937 rng(42);
  const Eigen::Affine3d pose_i = pose_test::random_pose(rng, 0.9);
  const Eigen::Affine3d pose_j = pose_test::random_pose(rng, 2.2);
  const Eigen::Affine3d measurement = pose_test::random_pose(rng, 1.3);
  // Small enough to reach the near-zero range of the rotation formulas, yet not exactly zero, so
  // the near and the exact cases are separate inputs.
  const Eigen::Affine3d tiny = make_pose(1e-9, Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(1e-9, 0, -1e-9));
  const Eigen::Affine3d near_j = pose_i * measurement * tiny;
  const Eigen::Affine3d exact_j = pose_i * measurement;
  // The off-diagonal entries make residuals depend on several error components, which a diagonal
  // weight would not do.
  const Eigen::Matrix3d w = (Eigen::Matrix3d() << 2, 0, 0, 0.5, 3, 0, -1, 0.2, 4).finished();
  const Eigen::Matrix3d mount = Eigen::AngleAxisd(0.4, Eigen::Vector3d(0, 1, 1).normalized()).toRotationMatrix();
  const Block gnss = block_of(pose_test::random_pose(rng, 0.3));
  const Block gnss_near = block_of(Eigen::Affine3d(pose_block_to_affine(gnss.data()) * tiny));
  // The move is kept small because the barrier is exponential; a large one would give huge values
  // and derivatives.
  const Block gnss_moved = block_of(Eigen::Affine3d(pose_block_to_affine(gnss.data()) *
                                                    make_pose(0.05, Eigen::Vector3d(1, 0, 1), Eigen::Vector3d(0.03, -0.02, 0.01))));
  const Eigen::Quaterniond q_m(pose_j.rotation());

  // Each case owns its cost function through a unique_ptr and so cannot be copied. That is why the
  // cases are pushed one by one: a braced list for the vector would need copies.
  struct Case {
    std::string name;
    std::unique_ptr<ceres::CostFunction> cost;
    std::vector<std::vector<double>> blocks;
  };
  std::vector<Case> cases;
  cases.push_back({"between generic", std::unique_ptr<ceres::CostFunction>(AutoDiffBetweenCost::Create(measurement, kEdgeWeight)), {vec(block_of(pose_i)), vec(block_of(pose_j))}});
  cases.push_back({"between near measurement", std::unique_ptr<ceres::CostFunction>(AutoDiffBetweenCost::Create(measurement, kEdgeWeight)), {vec(block_of(pose_i)), vec(block_of(near_j))}});
  cases.push_back({"between at measurement", std::unique_ptr<ceres::CostFunction>(AutoDiffBetweenCost::Create(measurement, kEdgeWeight)), {vec(block_of(pose_i)), vec(block_of(exact_j))}});
  // Identical poses with an identity measurement also give a zero residual, this time with the
  // same values in both blocks.
  cases.push_back({"between identity", std::unique_ptr<ceres::CostFunction>(AutoDiffBetweenCost::Create(Eigen::Affine3d::Identity(), kEdgeWeight)), {vec(block_of(pose_i)), vec(block_of(pose_i))}});
  cases.push_back({"position between", std::unique_ptr<ceres::CostFunction>(AutoDiffPositionBetweenCost::Create(Eigen::Vector3d(1, 2, 3), w)), {vec(block_of(pose_i)), vec(block_of(pose_j))}});
  cases.push_back({"position", std::unique_ptr<ceres::CostFunction>(AutoDiffPositionCost::Create(Eigen::Vector3d(1, 2, 3), w)), {vec(block_of(pose_i))}});
  cases.push_back({"rotation generic", std::unique_ptr<ceres::CostFunction>(AutoDiffRotationCost::Create(q_m, w)), {vec(block_of(pose_i))}});
  cases.push_back({"rotation near measurement", std::unique_ptr<ceres::CostFunction>(AutoDiffRotationCost::Create(q_m, w)), {vec(block_of(Eigen::Affine3d(pose_j * tiny)))}});
  cases.push_back({"rotation at measurement", std::unique_ptr<ceres::CostFunction>(AutoDiffRotationCost::Create(q_m, w)), {vec(block_of(pose_j))}});
  // This cost takes three blocks of lengths 7, 7 and 1, so the check also covers the derivative by
  // the time offset. All constants are non-trivial, so each term contributes.
  cases.push_back({"gps position", std::unique_ptr<ceres::CostFunction>(AutoDiffGpsPositionCost::Create(Eigen::Vector3d(10, -4, 2), Eigen::Vector3d(3, 1, -0.5), 37.0, Eigen::Vector3d(0.1, 0.2, 0.3), mount, Eigen::Vector3d(-0.2, 0.05, 0.4), w)), {vec(block_of(pose_i)), vec(gnss), {0.04}}});
  cases.push_back({"gps transform moved", std::unique_ptr<ceres::CostFunction>(AutoDiffGpsTransCost::Create(gnss.data())), {vec(gnss_moved)}});
  cases.push_back({"gps transform near initial", std::unique_ptr<ceres::CostFunction>(AutoDiffGpsTransCost::Create(gnss.data())), {vec(gnss_near)}});
  // At the initial pose the barrier is lowest and the central difference is zero by symmetry, so
  // the dual numbers must give zero as well, not NaN.
  cases.push_back({"gps transform at initial", std::unique_ptr<ceres::CostFunction>(AutoDiffGpsTransCost::Create(gnss.data())), {vec(gnss)}});
  cases.push_back({"gps offset", std::unique_ptr<ceres::CostFunction>(AutoDiffGpsOffsetCost::Create(0.01)), {{0.06}}});
  cases.push_back({"point to plane", std::unique_ptr<ceres::CostFunction>(AutoDiffPoint2PlaneCost::Create(Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(0, 0.6, 0.8), Eigen::Vector3d(-2, 1, 5), 100.0)), {vec(block_of(pose_i))}});
  for (const auto& c : cases) expect_jacobians_match(*c.cost, c.blocks, c.name);
}

}  // namespace
