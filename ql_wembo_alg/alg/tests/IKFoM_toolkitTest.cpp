/*
 * Checks the arithmetic on the filter's two state types, whose positions, biases and other vectors
 * add normally while their two rotations are updated by quaternion multiplication. Random states
 * and increments go through the boxplus functions, and the results are compared with Eigen's
 * angle-axis rotations, with finite differences or bit for bit. The exponential, the left Jacobian
 * and the skew matrix are also tested alone, since errors there would otherwise show up only mixed
 * together. Increments are laid out in rows of three, and the last case checks that the
 * registration lists name the same rows.
 */
#include "frontend/IKFoM/IKFoM_toolkit.h"

#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "BitEquality.h"

namespace {

using bit_equality::same_bits;

Eigen::Quaterniond random_quat(std::mt19937& rng) {
  // Four independent normal values, once normalised, give a direction with no preference in four
  // dimensions, so the rotations are uniformly distributed.
  std::normal_distribution<double> n(0.0, 1.0);
  return Eigen::Quaterniond(n(rng), n(rng), n(rng), n(rng)).normalized();
}

Eigen::Vector3d random_vec(std::mt19937& rng, double scale = 1.0) {
  std::uniform_real_distribution<double> u(-scale, scale);
  return Eigen::Vector3d(u(rng), u(rng), u(rng));
}

OutputState random_output_state(std::mt19937& rng) {
  // Magnitudes range from 0.1 to 10, so the bitwise comparisons cover components of quite
  // different size.
  return OutputState(random_vec(rng, 5), random_quat(rng), random_quat(rng), random_vec(rng), random_vec(rng),
                     random_vec(rng), random_vec(rng, 10), random_vec(rng, 10), random_vec(rng, 0.1),
                     random_vec(rng, 0.1));
}

InputState random_input_state(std::mt19937& rng) {
  return InputState(random_vec(rng, 5), random_quat(rng), random_quat(rng), random_vec(rng), random_vec(rng),
                    random_vec(rng, 0.1), random_vec(rng, 0.1), random_vec(rng, 10));
}

}  // namespace

// A step of zero must not disturb even the last bit, whether the scale or the increment is zero.
// This relies on the exponential returning exactly (1, 0, 0, 0) and on the product not being
// normalised afterwards, as either could change the rounding.
TEST(FilterStateManifold, BoxplusWithZeroScaleOrZeroDeltaIsBitIdentical) {
  std::mt19937 rng(7);
  std::normal_distribution<double> n(0.0, 1.0);
  for (int trial = 0; trial < 50; ++trial) {
    const OutputState out = random_output_state(rng);
    const InputState in = random_input_state(rng);
    OutputVector dout;
    InputVector din;
    for (int i = 0; i < dout.size(); ++i) dout[i] = n(rng);
    for (int i = 0; i < din.size(); ++i) din[i] = n(rng);

    OutputState o1 = out;
    output_state_boxplus(o1, dout, 0.0);
    EXPECT_TRUE(same_bits(o1, out));
    OutputState o2 = out;
    output_state_boxplus(o2, OutputVector::Zero(), 0.37);
    EXPECT_TRUE(same_bits(o2, out));

    InputState i1 = in;
    state_boxplus(i1, din, 0.0);
    EXPECT_TRUE(same_bits(i1, in));
    InputState i2 = in;
    state_boxplus(i2, InputVector::Zero(), 2.5);
    EXPECT_TRUE(same_bits(i2, in));
  }
}

TEST(FilterStateManifold, BoxplusMovesEachComponentByItsRows) {
  OutputState x;
  OutputVector d = OutputVector::Zero();
  // Every row gets a different value, so a component that reads the wrong rows is noticed. With
  // scale 2 the position must become (0.02, 0.04, 0.06) and the first rotation vector (0.08, 0.10,
  // 0.12).
  for (int i = 0; i < 30; ++i) d[i] = 0.01 * (i + 1);
  output_state_boxplus(x, d, 2.0);
  const Eigen::Vector3d* vecs[] = {&x.pos, &x.ext_pos, &x.vel, &x.ang_vel, &x.lin_acc, &x.grav, &x.gyro_bias,
                                   &x.acc_bias};
  // Rows 3 and 6 are missing here because they belong to the two rotations, which are checked
  // separately below.
  const int rows[] = {0, 9, 12, 15, 18, 21, 24, 27};
  for (int k = 0; k < 8; ++k) EXPECT_TRUE(vecs[k]->isApprox(2.0 * d.segment<3>(rows[k])));
  // Rotations: q ⊗ exp(2·δ) about the body axes, from identity.
  const Eigen::Vector3d r = 2.0 * d.segment<3>(3);
  EXPECT_TRUE(x.rot.isApprox(Eigen::Quaterniond(Eigen::AngleAxisd(r.norm(), r.normalized())), 1e-14));
  const Eigen::Vector3d e = 2.0 * d.segment<3>(6);
  EXPECT_TRUE(x.ext_rot.isApprox(Eigen::Quaterniond(Eigen::AngleAxisd(e.norm(), e.normalized())), 1e-14));

  // The increment acts in the body frame: q ⊗ d, not d ⊗ q.
  Eigen::Quaterniond q(Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitZ()));
  // The increment is about x while q turns about z. Rotations about different axes do not commute,
  // so the wrong order of multiplication would give a visibly different result.
  const Eigen::Vector3d v(0.2, 0.0, 0.0);
  Eigen::Quaterniond expect = q * Eigen::Quaterniond(Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitX()));
  so3_boxplus(q, v, 1.0);
  EXPECT_TRUE(q.isApprox(expect, 1e-15));
}

TEST(FilterStateManifold, BoxplusNeverRenormalises) {
  // The increment has norm 1, so a quaternion of norm 2 must keep norm 2. Callers that need a unit
  // quaternion have to supply one or normalise it themselves.
  Eigen::Quaterniond q(2.0, 0.0, 0.0, 0.0);
  so3_boxplus(q, Eigen::Vector3d(0.3, -0.2, 0.1), 1.0);
  EXPECT_NEAR(q.norm(), 2.0, 1e-15);
}

TEST(FilterStateManifold, ExpQuaternionMatchesAngleAxis) {
  std::mt19937 rng(11);
  // Angles are spread evenly in their logarithm from 1e-9 to 3.1 rad, so very small angles are
  // tested as often as others. Staying below pi keeps w positive and avoids the sign ambiguity of
  // quaternions.
  std::uniform_real_distribution<double> log_mag(-9.0, std::log10(3.1));
  std::normal_distribution<double> n(0.0, 1.0);
  for (int i = 0; i < 1000; ++i) {
    Eigen::Vector3d axis(n(rng), n(rng), n(rng));
    axis.normalize();
    const double angle = std::pow(10.0, log_mag(rng));
    const Eigen::Vector3d v = axis * angle;
    Eigen::Vector3d vec;
    // The scale 0.5 turns the rotation vector into the half angle that a quaternion holds: w is
    // its cosine, and vec is the axis times its sine.
    const double w = so3_exp_quaternion(v, 0.5, vec);
    const Eigen::Quaterniond ref(Eigen::AngleAxisd(angle, axis));
    EXPECT_NEAR(w, ref.w(), 1e-14) << "angle " << angle;
    EXPECT_LT((vec - ref.vec()).cwiseAbs().maxCoeff(), 1e-14) << "angle " << angle;
  }
}

TEST(FilterStateManifold, SeriesAndClosedFormAgreeAtSwitchOver) {
  // The half-angle at the switch is sqrt(1 / 8192), about 0.011 rad. The scale below is 1, so v
  // itself is the half-angle vector. Values next to the bound on both sides show that there is no
  // jump between the two formulas.
  const double bound = 1.0 / 8192.0;  // squared half-angle of the switch
  for (double a : {std::nextafter(bound, 0.0), bound, std::nextafter(bound, 1.0)}) {
    const Eigen::Vector3d v = Eigen::Vector3d(1.0, 2.0, -2.0).normalized() * std::sqrt(a);
    Eigen::Vector3d vec;
    const double w = so3_exp_quaternion(v, 1.0, vec);
    const double theta = v.norm();
    // Doubles just below 1 are 1.1e-16 apart, so this bound allows an error of one such step.
    EXPECT_NEAR(w, std::cos(theta), 2e-16);
    EXPECT_LT((vec - std::sin(theta) / theta * v).cwiseAbs().maxCoeff(), 2e-18);
  }
  // Zero gives exactly the unit quaternion.
  Eigen::Vector3d vec(9, 9, 9);
  // vec starts as (9, 9, 9) to show that a zero scale still writes the output.
  EXPECT_EQ(so3_exp_quaternion(Eigen::Vector3d(1, 2, 3), 0.0, vec), 1.0);
  EXPECT_TRUE(vec.isZero(0.0));
}

TEST(FilterStateManifold, LeftJacobianMatchesFiniteDifferences) {
  // J_l(v) maps a perturbation of the rotation vector to the left increment:
  // exp(v + e) ≈ exp(J_l(v) e) exp(v).
  const auto exp_map = [](const Eigen::Vector3d& v) {
    const double t = v.norm();
    // Zero length has no axis and would divide by zero. The eval gives both branches the same
    // matrix type.
    return t == 0.0 ? Eigen::Matrix3d::Identity().eval()
                    : Eigen::AngleAxisd(t, v / t).toRotationMatrix();
  };
  const auto log_map = [](const Eigen::Matrix3d& r) {
    Eigen::AngleAxisd aa(r);
    // Without eval this would return an Eigen expression that still refers to the local aa after
    // it is gone.
    return (aa.angle() * aa.axis()).eval();
  };
  std::mt19937 rng(3);
  const double eps = 1e-6;
  for (int trial = 0; trial < 50; ++trial) {
    // Components up to 1.5 give a length of at most 2.6, below pi, so the rotations stay clear of
    // the half turn.
    const Eigen::Vector3d v = random_vec(rng, 1.5);
    const Eigen::Matrix3d jl = so3_left_jacobian(v);
    // Multiplying by the transpose on the right cancels the base rotation and leaves the increment
    // on the left, which is what this Jacobian describes.
    const Eigen::Matrix3d r0t = exp_map(v).transpose();
    for (int c = 0; c < 3; ++c) {
      Eigen::Vector3d e = Eigen::Vector3d::Zero();
      e[c] = eps;
      const Eigen::Vector3d col = (log_map(exp_map(v + e) * r0t) - log_map(exp_map(v - e) * r0t)) / (2 * eps);
      EXPECT_LT((col - jl.col(c)).cwiseAbs().maxCoeff(), 1e-7);
    }
  }
  // The true matrix would have off-diagonal terms of about 4.5e-12, so exact equality shows that
  // tiny vectors take a shortcut.
  EXPECT_EQ(so3_left_jacobian(Eigen::Vector3d(9e-12, 0, 0)), Eigen::Matrix3d::Identity());
}

TEST(FilterStateManifold, SkewSymmetricGivesCrossProduct) {
  const Eigen::Vector3d a(1.5, -2.0, 0.25), b(-0.5, 3.0, 4.0);
  // Also settles the sign: the transposed matrix would give b x a.
  EXPECT_TRUE((skew_symmetric3(a) * b).isApprox(a.cross(b)));
}

TEST(FilterStateManifold, RegistrationListsHoldTheComponentTable) {
  InputState in;
  EXPECT_TRUE(in.lists_empty());
  in.register_rotation_components();
  in.register_vect_components();
  using R = std::array<int32_t, 2>;
  using V = std::array<int32_t, 3>;
  // The leading numbers are the rows used by boxplus, and the trailing 3 of a vector entry is its
  // length. Rotations at 3 and 6 and the vectors together fill 24 rows here and 30 in the output
  // state, without gaps.
  EXPECT_EQ(in.rotation_list, (std::vector<R>{{3, 3}, {6, 6}}));
  EXPECT_EQ(in.vector_list, (std::vector<V>{{0, 0, 3}, {9, 9, 3}, {12, 12, 3}, {15, 15, 3}, {18, 18, 3}, {21, 21, 3}}));
  EXPECT_TRUE(in.sphere_list.empty());
  EXPECT_TRUE(in.pose_list.empty());

  OutputState out;
  out.register_rotation_components();
  out.register_vect_components();
  EXPECT_EQ(out.rotation_list, (std::vector<R>{{3, 3}, {6, 6}}));
  EXPECT_EQ(out.vector_list, (std::vector<V>{{0, 0, 3}, {9, 9, 3}, {12, 12, 3}, {15, 15, 3}, {18, 18, 3}, {21, 21, 3}, {24, 24, 3}, {27, 27, 3}}));
  EXPECT_TRUE(out.sphere_list.empty());
  EXPECT_TRUE(out.pose_list.empty());

  // Copies carry the lists; self-assignment changes nothing.
  OutputState copy = out;
  EXPECT_EQ(copy.vector_list, out.vector_list);
  OutputState& alias = copy;
  copy = alias;
  EXPECT_EQ(copy.rotation_list.size(), 2u);
  // Registration appends without looking for duplicates.
  out.register_rotation_components();
  // A second call doubles the two entries to four, so components should be registered once per
  // object; a copy already has them.
  EXPECT_EQ(out.rotation_list.size(), 4u);
}
