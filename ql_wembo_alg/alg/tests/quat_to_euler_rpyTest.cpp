/*
 * Checks that quat_to_euler_rpy recovers the angles a quaternion was built from, and that it
 * returns finite values where pitch reaches a quarter turn either way.
 */
#include "util/quat_to_euler_rpy.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

// The rightmost factor acts first on a vector: roll about X, then pitch about Y, then yaw about Z.
// With the factors swapped, cases that turn about one axis would still pass, the mixed ones would
// not.
Eigen::Quaterniond from_rpy(double roll, double pitch, double yaw) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                            Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                            Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()));
}

}  // namespace

TEST(QuatToEulerRpy, RecoversTheAnglesOfZyxRotations) {
  struct Case {
    double roll, pitch, yaw;
  };
  // Pitch stays within ±pi/2, where the angles are unique; a pitch of 2.0 would come back as pi -
  // 2.0 = 1.14 with roll and yaw half a turn away.
  const Case cases[] = {
      {0.0, 0.0, 0.0},
      {0.1, 0.2, 0.3},
      {-1.0, 0.5, 3.0},
      {0.2, -1.2, -2.9},
      {3.1, 0.0, -3.1},
      {0.0, 1.5, 0.0},
      {-0.4, -1.5, 1.0},
      {0.0, 0.0, M_PI / 2},
  };
  for (const Case& c : cases) {
    double roll = 9, pitch = 9, yaw = 9;
    quat_to_euler_rpy(from_rpy(c.roll, c.pitch, c.yaw), roll, pitch, yaw);
    EXPECT_NEAR(roll, c.roll, 1e-9) << c.roll << " " << c.pitch << " " << c.yaw;
    EXPECT_NEAR(pitch, c.pitch, 1e-9) << c.roll << " " << c.pitch << " " << c.yaw;
    EXPECT_NEAR(yaw, c.yaw, 1e-9) << c.roll << " " << c.pitch << " " << c.yaw;
  }
}

TEST(QuatToEulerRpy, PitchStaysFiniteAtNinetyDegrees) {
  // Yaw -2, pitch +90 degrees, as scipy's Rotation.from_euler('ZYX', ...)
  // gives it: y*w - x*z rounds to 0.5000000000000001, so 1 - 2c is a few ulps
  // below zero and an unguarded square root gives NaN.
  const Eigen::Quaterniond q(0.3820514243700898, 0.5950098395293859, 0.38205142437008976, -0.595009839529386);
  double roll = 0, pitch = 0, yaw = 0;
  quat_to_euler_rpy(q, roll, pitch, yaw);
  ASSERT_TRUE(std::isfinite(pitch));
  EXPECT_NEAR(pitch, M_PI / 2, 1e-7);
  EXPECT_TRUE(std::isfinite(roll));
  // At this pitch roll and yaw turn about the same axis, so their separate values are not
  // determined.
  EXPECT_TRUE(std::isfinite(yaw));

  quat_to_euler_rpy(from_rpy(0.0, -M_PI / 2, 0.7), roll, pitch, yaw);
  ASSERT_TRUE(std::isfinite(pitch));
  EXPECT_NEAR(pitch, -M_PI / 2, 1e-7);
}
