// Rotations, poses and their tangent-space maps against scipy's rotations and
// numpy's matrix algebra; keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <random>
#include <vector>

#include "GtsamTestSupport.h"
#include "PoseMath.h"
#include "gtsam/Pose3.h"
#include "gtsam/Rot3.h"
#include "gtsam/Symbol.h"
#include "ql_test/SpdlogCapture.h"

namespace {

using gtsam::Pose3;
using gtsam::Rot3;
using gtsam_test::jsonArray;
using gtsam_test::runOracle;

constexpr double kHalfPi = 1.5707963267948966;

// 200 angle triples: uniform ones, and a quarter with the pitch at or within
// 1e-9 .. 1e-3 rad of +-90 degrees.
std::vector<double> angleTriples() {
  std::mt19937 rng(115);
  std::uniform_real_distribution<double> angle(-M_PI, M_PI), halfAngle(-kHalfPi, kHalfPi);
  const double nearPole[] = {0.0, 1e-9, 1e-6, 1e-3};
  std::vector<double> t;
  for (int i = 0; i < 200; ++i) {
    t.push_back(angle(rng));
    // Every fourth triple sits near a pole, with the sign alternating and the distance changing
    // every eight: i = 0 and 4 give exactly +90 and -90 degrees, i = 8 and 12 the same less 1e-9
    // rad, and the pattern repeats after 32.
    t.push_back(i % 4 == 0 ? (i % 8 == 0 ? 1 : -1) * (kHalfPi - nearPole[(i / 8) % 4]) : halfAngle(rng));
    t.push_back(angle(rng));
  }
  return t;
}

TEST(Rot3, RzRyRxMatchesScipyExtrinsicXyzAndAnglesRoundTrip) {
  const std::vector<double> t = angleTriples();
  // Lowercase 'xyz' makes scipy turn about the fixed axes, x first, which is the product Rz Ry Rx;
  // uppercase would mean the moving axes.
  const std::vector<double> m = runOracle(jsonArray(t),
                                          "emit(Rotation.from_euler('xyz', np.reshape(data, (-1, 3))).as_matrix())");
  // Three angles give nine matrix entries, so 600 numbers in and 1800 out. A failed script returns
  // an empty vector, and the test must stop here before indexing it.
  ASSERT_EQ(m.size(), 9 * t.size() / 3);
  for (std::size_t i = 0; i < t.size() / 3; ++i) {
    const double roll = t[3 * i], pitch = t[3 * i + 1], yaw = t[3 * i + 2];
    const Rot3 R = Rot3::RzRyRx(roll, pitch, yaw);
    // numpy flattens row by row while Eigen stores by column; without RowMajor the comparison
    // would be with the transpose, the inverse rotation.
    const Eigen::Matrix3d expected = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(&m[9 * i]);
    EXPECT_LT((R.matrix() - expected).cwiseAbs().maxCoeff(), 1e-12) << roll << " " << pitch << " " << yaw;
    ASSERT_TRUE(std::isfinite(R.roll()) && std::isfinite(R.pitch()) && std::isfinite(R.yaw()));
    EXPECT_NEAR(R.pitch(), pitch, 1e-9);
    // At the pole only a combination of roll and yaw is determined, so pitches 0 or 1e-9 rad from
    // it reach neither branch below and are held only to the matrix, the pitch and finite angles.
    const double fromPole = kHalfPi - std::abs(pitch);
    if (fromPole >= 1e-3) {
      EXPECT_NEAR(R.roll(), roll, 1e-9);
      EXPECT_NEAR(R.yaw(), yaw, 1e-9);
    } else if (fromPole >= 1e-6) {
      // Roll and yaw come from entries of size cos(pitch), so they lose
      // digits towards the pole; the angles still rebuild the rotation.
      const Rot3 back = Rot3::RzRyRx(R.roll(), R.pitch(), R.yaw());
      EXPECT_LT((back.matrix() - R.matrix()).cwiseAbs().maxCoeff(), 1e-9) << roll << " " << pitch << " " << yaw;
    }
  }
}

TEST(Rot3, QuaternionIsNormalisedLikeScipyAndZeroGivesIdentityOnce) {
  // Three quaternions, scalar first, none of unit length: the norms are 2, about 4.2 and about
  // 2.4e-3. The last also has a negative scalar part.
  const std::vector<double> wxyz = {2.0, 0.0, 0.0, 0.0, 0.3, -1.2, 0.5, 4.0, -1e-3, 2e-3, 0.0, -1e-3};
  std::vector<double> xyzw;
  // scipy expects the scalar part last, so each group of four is rotated by one place.
  for (std::size_t i = 0; i < wxyz.size(); i += 4) xyzw.insert(xyzw.end(), {wxyz[i + 1], wxyz[i + 2], wxyz[i + 3], wxyz[i]});
  const std::vector<double> m = runOracle(jsonArray(xyzw), "emit(Rotation.from_quat(np.reshape(data, (-1, 4))).as_matrix())");
  ASSERT_EQ(m.size(), 27u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Rot3 R = Rot3::Quaternion(wxyz[4 * i], wxyz[4 * i + 1], wxyz[4 * i + 2], wxyz[4 * i + 3]);
    const Eigen::Matrix3d expected = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(&m[9 * i]);
    EXPECT_LT((R.matrix() - expected).cwiseAbs().maxCoeff(), 1e-14) << i;
  }
  // The capture starts after the valid quaternions, so the count below covers just the two
  // rejected ones, one line each.
  ql_test::SpdlogCapture log;
  EXPECT_EQ(Rot3::Quaternion(0, 0, 0, 0).matrix(), Eigen::Matrix3d::Identity());
  EXPECT_EQ(Rot3::Quaternion(NAN, 0, 0, 1).matrix(), Eigen::Matrix3d::Identity());
  const std::string text = log.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST(Pose3, LocalUndoesRetractFromTinyToNearlyHalfTurnAngles) {
  std::mt19937 rng(3);
  std::normal_distribution<double> n(0.0, 1.0);
  // The list stops short of pi because the logarithm returns the shorter way round: 3.2 rad about
  // an axis would come back as about 3.08 rad about its opposite, and d would not be recovered.
  for (const double angle : {0.0, 1e-9, 1e-7, 1e-5, 1e-3, 0.1, 1.0, 2.0, 3.0, 3.1}) {
    for (int k = 0; k < 5; ++k) {
      const Eigen::Vector3d axis = Eigen::Vector3d(n(rng), n(rng), n(rng)).normalized();
      const Pose3 a(Rot3::RzRyRx(n(rng), 0.5 * n(rng), n(rng)), Eigen::Vector3d(n(rng), n(rng), n(rng)) * 10);
      gtsam::detail::Vec6<double> d;
      d << angle * axis, Eigen::Vector3d(n(rng), n(rng), n(rng));
      const auto pa = gtsam::detail::toPoseT(a);
      const auto b = gtsam::detail::retract(pa, d);
      const gtsam::detail::Vec6<double> back = gtsam::detail::local(pa, b);
      EXPECT_LT((back - d).cwiseAbs().maxCoeff(), 1e-12 + 1e-12 * angle) << "angle " << angle;
      // And the other way round: Retract(a, Local(a, b)) = b.
      const auto again = gtsam::detail::retract(pa, back);
      EXPECT_LT((again.R.matrix() - b.R.matrix()).cwiseAbs().maxCoeff(), 1e-12);
      EXPECT_LT((again.t - b.t).cwiseAbs().maxCoeff(), 1e-12);
    }
  }
}

// The tangent convention of the pose factors: rotation first, then the
// translation in a's frame, Local(a, b) = [Log(Ra^T Rb); Ra^T (tb - ta)],
// checked against scipy's rotation vectors; and between = inv(A) B.
TEST(Pose3, BetweenAndLocalMatchNumpyAndScipy) {
  std::mt19937 rng(7);
  std::normal_distribution<double> n(0.0, 1.0);
  std::vector<Pose3> poses;
  std::vector<double> matrices;
  for (int i = 0; i < 20; ++i) {
    poses.emplace_back(Rot3::RzRyRx(n(rng), n(rng), n(rng)), Eigen::Vector3d(n(rng), n(rng), n(rng)) * 5);
    Eigen::Matrix4d T = Eigen::Matrix4d::Identity();
    T.topLeftCorner<3, 3>() = poses.back().rotation().matrix();
    T.topRightCorner<3, 1>() = poses.back().translation();
    // Written row by row to suit numpy's reshape; the 20 poses become 10 consecutive pairs (a, b)
    // in the script.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) matrices.push_back(T(r, c));
  }
  const std::vector<double> out = runOracle(jsonArray(matrices), R"(
T = np.reshape(data, (-1, 4, 4))
rows = []
for a, b in zip(T[0::2], T[1::2]):
    rel = np.linalg.inv(a) @ b
    w = Rotation.from_matrix(a[:3, :3].T @ b[:3, :3]).as_rotvec()
    v = a[:3, :3].T @ (b[:3, 3] - a[:3, 3])
    rows.append(np.concatenate([rel[:3, :].ravel(), w, v]))
emit(rows)
)");
  // Each pair yields 18 numbers: the top three rows of inv(a) b (12), the rotation vector (3) and
  // the translation in a's frame (3).
  ASSERT_EQ(out.size(), 10u * 18u);
  for (int i = 0; i < 10; ++i) {
    const Pose3 rel = poses[2 * i].between(poses[2 * i + 1]);
    const double* o = &out[18 * i];
    for (int r = 0; r < 3; ++r) {
      // Rows of the relative pose are four numbers wide: for r = 1 the rotation is o[4] to o[6]
      // and the translation o[7].
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(rel.rotation().matrix()(r, c), o[4 * r + c], 1e-12);
      EXPECT_NEAR(rel.translation()[r], o[4 * r + 3], 1e-12);
    }
    const auto d = gtsam::detail::local(gtsam::detail::toPoseT(poses[2 * i]), gtsam::detail::toPoseT(poses[2 * i + 1]));
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(d[k], o[12 + k], 1e-9) << i << " " << k;
  }
}

TEST(Keys, SymbolsPutTheCharacterAboveA56BitIndex) {
  using namespace gtsam::symbol_shorthand;
  EXPECT_EQ(X(0), gtsam::Key('x') << 56);
  EXPECT_EQ(V(7), (gtsam::Key('v') << 56) | 7);
  // The largest index sets all 56 low bits and still leaves the character's byte untouched.
  EXPECT_EQ(B((1ull << 56) - 1), (gtsam::Key('b') << 56) | ((1ull << 56) - 1));
  EXPECT_NE(X(3), V(3));
  // One more would spill into the character's byte: or-ed into 'x' (0x78) it would give 0x79, the
  // key of 'y' with index 0, so the constructor has to refuse it.
  EXPECT_THROW(gtsam::Symbol('x', 1ull << 56), std::invalid_argument);
}

}  // namespace
