// The accelerated fixed-point iteration behind the ICP updates, and its
// safeguard: an extrapolation that raises the error gives way to the plain
// step.
#include "../src/AndersonAcceleration.h"

#include <gtest/gtest.h>

#include <Eigen/LU>

namespace {

using VKCoreLib::detail::AndersonAcceleration;
using Vector = AndersonAcceleration::Vector;

// A slow contraction G(u) = A u + b (rates 0.98 and 0.9 along two coupled
// directions), whose fixed point the plain iteration approaches by 2 % a
// step, as ICP creeps along a wall.
struct SlowMap {
  Eigen::Matrix2d A;
  Vector b = Vector(2);
  SlowMap() {
    A << 0.98, 0.01, 0.0, 0.9;
    b << 0.3, -0.1;
  }
  Vector operator()(const Vector& u) const { return A * u + b; }
  Vector fixedPoint() const { return (Eigen::Matrix2d::Identity() - A).inverse() * b; }
};

TEST(AndersonAcceleration, ReachesTheFixedPointOfASlowIteration) {
  const SlowMap G;
  AndersonAcceleration accel(5);
  Vector u = Vector::Zero(2), plain = Vector::Zero(2);
  for (int k = 0; k < 6; ++k) {
    u = accel.propose(u, G(u));
    plain = G(plain);
  }
  EXPECT_LT((u - G.fixedPoint()).norm(), 1e-9);
  EXPECT_GT((plain - G.fixedPoint()).norm(), 0.5) << "the plain iteration is still far";
}

// Whatever the errors, the first proposal is the plain step; a later
// extrapolation is kept when it does not raise the error, and otherwise
// replaced by the plain step, after which the history starts over (the next
// proposal is plain again).
TEST(AndersonAcceleration, AnExtrapolationThatRaisesTheErrorGivesWayToThePlainStep) {
  struct Case {
    const char* name;
    double proposalError, currentError;
    bool kept;
  };
  const Case cases[] = {{"lower error", 1.0, 2.0, true}, {"equal error", 2.0, 2.0, true}, {"higher error", 2.5, 2.0, false}};
  const SlowMap G;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AndersonAcceleration accel(5);
    const Vector u0 = Vector::Zero(2);
    const Vector u1 = accel.propose(u0, G(u0));
    EXPECT_FALSE(accel.accelerated());
    EXPECT_EQ(u1, G(u0));
    EXPECT_TRUE(accel.accept(1e9, 0.0)) << "a plain step is always taken";

    const Vector g1 = G(u1);
    const Vector proposal = accel.propose(u1, g1);
    ASSERT_TRUE(accel.accelerated());
    EXPECT_GT((proposal - g1).norm(), 0.1);
    EXPECT_EQ(accel.accept(c.proposalError, c.currentError), c.kept);
    EXPECT_EQ(accel.current(), c.kept ? proposal : g1);

    const Vector u2 = accel.current();
    accel.propose(u2, G(u2));
    EXPECT_EQ(accel.accelerated(), c.kept) << "after a rejection the history starts over";
  }
}

}  // namespace
