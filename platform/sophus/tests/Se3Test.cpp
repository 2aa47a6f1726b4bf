/*
 * Tests the Sophus pose and rotation types against independent references: scipy's matrix
 * logarithm in a separate Python process, Eigen matrix arithmetic, and central differences for the
 * ceres Jet derivatives. The pose tests draw their input from randomPose, and two of them take
 * their angles from testAngles. Each of these tests seeds its own generator, so a failing angle
 * can be reproduced alone. The remaining tests give SO3 and SE3 unnormalised, degenerate or
 * non-finite input.
 */
#include <sophus/se3.hpp>

#include <ceres/jet.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <vector>

#include "ql_test/PythonOracle.h"

namespace {

using Vector6d = Eigen::Matrix<double, 6, 1>;

// Random rotation axis and translation; the angle chosen by the caller.
Sophus::SE3d randomPose(std::mt19937& rng, double angle) {
  std::normal_distribution<double> g(0.0, 1.0);
  // The order in which the three draws are evaluated is unspecified, so compilers may assign them
  // to different components; no test may depend on particular values.
  Eigen::Vector3d axis(g(rng), g(rng), g(rng));
  // AngleAxisd expects a unit axis; otherwise the matrix below would not be a rotation.
  axis.normalize();
  const Eigen::Vector3d t(3.0 * g(rng), 3.0 * g(rng), 3.0 * g(rng));
  return Sophus::SE3d(Eigen::Matrix3d(Eigen::AngleAxisd(angle, axis)), t);
}

// Angles covering the identity, the small-angle branches, generic rotations
// and the neighbourhood of pi. Closer to pi than 1e-6 the logarithm is so
// ill-conditioned (errors grow as 1 / sin(angle)) that logm's own rounding
// exceeds 1e-9 there.
std::vector<double> testAngles(std::mt19937& rng, int count) {
  std::vector<double> angles = {0.0, 1e-15, 1e-12, 3e-9, 9e-9, 1e-6, 9e-3, 0.011, 0.5,
                                M_PI - 1e-3, M_PI - 1e-5, M_PI - 1e-6};
  // The list starts with 12 fixed angles, so a count of 200 adds 188 random ones, and a count
  // below 12 still returns all 12.
  std::uniform_real_distribution<double> u(0.0, M_PI);
  while (static_cast<int>(angles.size()) < count) angles.push_back(u(rng));
  return angles;
}

TEST(Se3, LogMatchesScipyLogmOfTheMatrix) {
  std::mt19937 rng(7);
  const std::vector<double> angles = testAngles(rng, 200);
  std::vector<Sophus::SE3d> poses;
  ql_test::PythonOracle oracle;
  {
    // The inner scope closes the stream, so the file is complete on disk before the script reads
    // it.
    std::ofstream out(oracle.path("poses.txt"));
    // 17 significant digits bring a double back unchanged from text.
    out.precision(17);
    for (double a : angles) {
      poses.push_back(randomPose(rng, a));
      const Eigen::Matrix4d m = poses.back().matrix();
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out << m(r, c) << ' ';
      out << '\n';
    }
  }
  // The script writes one twist per pose: the last column of the logarithm, then entries (2,1),
  // (0,2) and (1,0), which are the x, y and z of the rotation vector in a skew-symmetric matrix. A
  // non-zero status ends the test here, since there would be no valid twists to read.
  ASSERT_EQ(oracle.run(R"(
import numpy as np, scipy.linalg
rows = np.loadtxt('poses.txt').reshape(-1, 4, 4)
out = []
for m in rows:
    l = np.real(scipy.linalg.logm(m))
    out.append([l[0, 3], l[1, 3], l[2, 3], l[2, 1], l[0, 2], l[1, 0]])
np.savetxt('twists.txt', np.array(out), fmt='%.17g')
)"),
            0);
  std::ifstream in(oracle.path("twists.txt"));
  for (size_t i = 0; i < poses.size(); ++i) {
    Vector6d expected;
    for (int k = 0; k < 6; ++k) ASSERT_TRUE(in >> expected[k]);
    const Vector6d xi = poses[i].log();
    EXPECT_LT((xi - expected).cwiseAbs().maxCoeff(), 1e-9)
        << "angle " << angles[i] << "\nours " << xi.transpose() << "\nlogm " << expected.transpose();
  }
}

TEST(Se3, ExpInvertsLog) {
  std::mt19937 rng(11);
  for (double a : testAngles(rng, 60)) {
    const Sophus::SE3d pose = randomPose(rng, a);
    // Comparing matrices leaves out the sign of the quaternion, which does not change the
    // rotation.
    const Sophus::SE3d back = Sophus::SE3d::exp(pose.log());
    EXPECT_LT((back.matrix() - pose.matrix()).cwiseAbs().maxCoeff(), 1e-12) << "angle " << a;
  }
}

TEST(Se3, CompositionAndInverseFollowTheMatrices) {
  std::mt19937 rng(3);
  const Sophus::SE3d a = randomPose(rng, 0.7);
  const Sophus::SE3d b = randomPose(rng, 2.9);
  EXPECT_LT(((a * b).matrix() - a.matrix() * b.matrix()).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_LT((a.inverse().matrix() - a.matrix().inverse()).cwiseAbs().maxCoeff(), 1e-12);
  const Eigen::Vector3d p(1.0, -2.0, 0.5);
  EXPECT_LT(((a * p) - (a.matrix() * p.homogeneous()).head<3>()).norm(), 1e-12);
  // Twist order: translation part first.
  Vector6d xi;
  // Without rotation, exp must return the first three numbers as the translation. With the
  // rotation part first, the translation would come out as zero and the check would fail.
  xi << 1.0, 2.0, 3.0, 0.0, 0.0, 0.0;
  EXPECT_LT((Sophus::SE3d::exp(xi).translation() - Eigen::Vector3d(1, 2, 3)).norm(), 1e-15);
}

TEST(So3, QuaternionIsNormalisedAndSignDoesNotMatter) {
  const Eigen::Quaterniond q(Eigen::AngleAxisd(0.3, Eigen::Vector3d(0, 0, 1)));
  const Eigen::Quaterniond scaled(q.coeffs() * 4.5);
  // q and -q are the same rotation. Here w becomes -cos(0.15), and a plain 2 * acos(w) would give
  // about 5.98 instead of 0.3.
  const Eigen::Quaterniond negated(q.coeffs() * -1.0);
  for (const auto& in : {scaled, negated}) {
    const Eigen::Vector3d w = Sophus::SO3d(in).log();
    EXPECT_LT((w - Eigen::Vector3d(0, 0, 0.3)).norm(), 1e-15);
  }
}

TEST(So3, BadInputGivesAFiniteRotationInsteadOfAborting) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Eigen::Quaterniond q;
  };
  // Eigen's constructor takes w first, so "tiny" is a scaled identity and "nan" has z = 1.
  const std::vector<Case> quaternions = {
      {"zero", Eigen::Quaterniond(0, 0, 0, 0)},
      {"tiny", Eigen::Quaterniond(1e-12, 0, 0, 0)},
      {"nan", Eigen::Quaterniond(nan, 0, 0, 1)},
      {"inf", Eigen::Quaterniond(inf, 0, 0, 0)},
  };
  for (const auto& c : quaternions) {
    const Sophus::SE3d pose(c.q, Eigen::Vector3d(1, 2, 3));
    // A tolerance of zero demands the exact identity, not a rotation close to it.
    EXPECT_TRUE(pose.rotationMatrix().isIdentity(0.0)) << c.name;
    EXPECT_TRUE(pose.log().allFinite()) << c.name;
  }
  struct MatrixCase {
    const char* name;
    Eigen::Matrix3d m;
  };
  const std::vector<MatrixCase> matrices = {
      {"zero", Eigen::Matrix3d::Zero()},
      {"scaled", 3.0 * Eigen::Matrix3d(Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitX()))},
      {"reflection", Eigen::Vector3d(1, 1, -1).asDiagonal().toDenseMatrix()},
      {"nan", Eigen::Matrix3d::Constant(nan)},
  };
  for (const auto& c : matrices) {
    const Sophus::SO3d r(c.m);
    const Eigen::Matrix3d m = r.matrix();
    EXPECT_LT((m * m.transpose() - Eigen::Matrix3d::Identity()).norm(), 1e-12) << c.name;
    // The reflection passes the orthogonality check with determinant -1, so only this line tells
    // it from a rotation. NaN fails both comparisons.
    EXPECT_NEAR(m.determinant(), 1.0, 1e-12) << c.name;
  }
}

// Dual-number derivatives of log(pose * exp(delta)) with respect to delta,
// against central differences of the double evaluation.
TEST(Se3, JetDerivativesOfLogMatchCentralDifferences) {
  using Jet = ceres::Jet<double, 6>;
  std::mt19937 rng(5);
  // The last angle stays 1e-4 below pi, a hundred times the step h, so neither side of the
  // difference crosses pi, where the logarithm jumps to the opposite axis.
  for (double angle : {0.0, 1e-9, 1e-3, 0.8, M_PI - 1e-4}) {
    const Sophus::SE3d base = randomPose(rng, angle);
    Eigen::Matrix<Jet, 6, 1> delta;
    // Value 0 with a unit derivative in slot k, so xi[r].v[k] becomes the derivative of row r with
    // respect to delta[k].
    for (int k = 0; k < 6; ++k) delta[k] = Jet(0.0, k);
    const Eigen::Matrix<Jet, 6, 1> xi =
        (base.cast<Jet>() * Sophus::SE3<Jet>::exp(delta)).log();
    const double h = 1e-6;
    for (int k = 0; k < 6; ++k) {
      Vector6d dp = Vector6d::Zero(), dm = Vector6d::Zero();
      dp[k] = h;
      dm[k] = -h;
      const Vector6d numeric =
          ((base * Sophus::SE3d::exp(dp)).log() - (base * Sophus::SE3d::exp(dm)).log()) / (2 * h);
      for (int r = 0; r < 6; ++r) {
        // The tolerance is absolute up to magnitude 1 and relative above it: an entry of 250 may
        // differ by 2.5e-4.
        EXPECT_NEAR(xi[r].v[k], numeric[r], 1e-6 * std::max(1.0, std::abs(numeric[r])))
            << "angle " << angle << " row " << r << " col " << k;
      }
    }
  }
}

}  // namespace
