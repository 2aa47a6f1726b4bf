// The point-to-plane registration of a loop as the merge uses it: the
// boundaries of its pairing rule and how it composes the initial pose.
#include "LoopTestSupport.h"

#include "registration/point2plane_icp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using loop_test::addPoint;
using mapmerge::LoopCloud;

TEST(Point2PlaneAlign, PairingBoundariesAreStrict) {
  const Eigen::Vector3d up = Eigen::Vector3d::UnitZ(), origin = Eigen::Vector3d::Zero();
  const struct {
    const char* what;
    Eigen::Vector3d s, n_s;
    float squared_distance;
    bool expected;
  } cases[] = {
      {"plane distance exactly 0.3", {0, 0, 0.3}, up, 1.0f, false},
      {"plane distance 0.2999", {0, 0, 0.2999}, up, 1.0f, true},
      {"squared distance exactly 3.0", {0, 0, 0.1}, up, 3.0f, false},
      {"squared distance 2.99", {0, 0, 0.1}, up, 2.99f, true},
      {"exactly opposite normals", {0, 0, 0.1}, -up, 1.0f, true},
      {"normals 0.11 rad apart", {0, 0, 0.1}, Eigen::AngleAxisd(0.11, Eigen::Vector3d::UnitX()) * up, 1.0f, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(point2plane_align_pair_accepted(c.s, c.n_s, origin, up, c.squared_distance), c.expected) << c.what;
}

// A 1 x 1 m patch of the plane z = height on a 0.1 m grid, its columns at
// x0, x0 + 0.1 * direction, ...; normals face the given sensor position.
LoopCloud patch(float x0, float direction, float height, float sensor_z) {
  LoopCloud c;
  for (int i = 0; i <= 10; ++i)
    for (int j = 0; j <= 10; ++j) addPoint(c, x0 + direction * 0.1f * i, -0.5f + 0.1f * j, height);
  c.sensor_origin_ = Eigen::Vector4f(0, 0, sensor_z, 0);
  return c;
}

// End to end: a source patch 0.25 above the target patch and dx beside it.
// Only its first column can pair (with the target's edge column, squared
// distance dx^2 + 0.0625 in single precision); a kept pair pulls it onto the
// target plane, a refused one leaves the identity.
TEST(Point2PlaneAlign, EdgePairsOfTwoPatches) {
  const struct {
    const char* what;
    float dx;
    float source_sensor_z, target_sensor_z;
    bool paired;
  } cases[] = {
      {"squared distance exactly 3.0", 1.7139137f, 0, 0, false},
      {"squared distance 2.99", 1.7109939f, 0, 0, true},
      {"opposite normals", 0.5f, 10, -10, true},
  };
  for (const auto& c : cases) {
    const LoopCloud target = patch(0.0f, -1.0f, 0.0f, c.target_sensor_z);
    const LoopCloud source = patch(c.dx, 1.0f, 0.25f, c.source_sensor_z);
    const Eigen::Affine3d result = point2plane_icp_align(source, target, Eigen::Affine3d::Identity());
    if (!c.paired) {
      EXPECT_TRUE(result.isApprox(Eigen::Affine3d::Identity(), 0.0)) << c.what;
      continue;
    }
    for (int j = 0; j <= 10; ++j) {
      const Eigen::Vector3d moved = result * Eigen::Vector3d(c.dx, -0.5f + 0.1f * j, 0.25f);
      EXPECT_LT(std::abs(moved.z()), 0.01) << c.what << ", point " << j;
    }
  }
}

// The source moved by the initial pose is registered from the identity, and
// the correction applies after the initial pose: correction * initial.
TEST(Point2PlaneAlign, CorrectionComposesAfterTheInitialPose) {
  const LoopCloud room = loop_test::roomCloud(0.1f);
  const Eigen::Affine3d initial(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()));
  const Eigen::Affine3d truth = Eigen::Translation3d(0.1, 0, 0) * initial;
  const Eigen::Affine3d result = point2plane_icp_align(room, loop_test::transformed(room, truth), initial);
  EXPECT_LT((result.translation() - truth.translation()).norm(), 1e-3);
  EXPECT_LT(Eigen::AngleAxisd(result.rotation().transpose() * truth.rotation()).angle(), 1e-3);

  // Without a single pair the initial pose comes back, once.
  const LoopCloud far = loop_test::transformed(room, Eigen::Affine3d(Eigen::Translation3d(100, 0, 0)));
  EXPECT_TRUE(point2plane_icp_align(far, room, initial).isApprox(initial, 0.0));
}

}  // namespace
