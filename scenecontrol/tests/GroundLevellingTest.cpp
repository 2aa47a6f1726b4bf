// Z levelling of tilted labelled rooms, the levelling rotation of given
// normals and the refusals; the floor of the levelled copy is checked by a
// numpy plane fit (floor_tilt_oracle.py).
#include "GroundLevelling.h"
#include "SceneControlLabelled.h"
#include "SceneControlMessageCapture.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkHObject.h"
#include "vkPointCloud.h"

#include <ql_test/RecordingTestSupport.h>
#include <ql_test/RunCommand.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

using KT::SceneControl::VKHObjectControl;
namespace levelling = KT::SceneControl::levelling;

constexpr double kLevelPi = 3.14159265358979323846;
constexpr double kLevelTolerance_deg = 0.1;

ql::survey::LabelledScene levelTiltedRooms(double tilt_deg) {
  ql::survey::LabelledSceneOptions options;
  options.scene = "rooms";
  options.tilt_deg = tilt_deg;
  options.tilt_axis = 'x';
  return scenecontrol_test::labelledScene(options);
}

Eigen::Affine3f levelMarker() {
  Eigen::Affine3f marker = Eigen::Affine3f::Identity();
  marker.translation() = Eigen::Vector3f(7.0f, 8.0f, 9.0f);
  return marker;
}

TEST(GroundLevelling, FiveDegreeTiltIsTurnedBackAndTheCopyFollowsTheTransform) {
  const ql::survey::LabelledScene scene = levelTiltedRooms(5.0);
  const std::unique_ptr<vkPointCloud> held = scenecontrol_test::labelledHostCloud(scene);
  const std::unique_ptr<vkPointCloud> before(held->cloneThis());

  Eigen::Affine3f transform = levelMarker();
  VKHObjectControl control(held.get());
  const std::unique_ptr<vkPointCloud> copy(control.levelZaxis(transform));
  ASSERT_NE(nullptr, copy);
  ASSERT_EQ(held->size(), copy->size());

  // A pure rotation that undoes the scene's tilt: with the tilt it leaves
  // at most a turn about z, and it turns by 5 degrees the other way.
  EXPECT_TRUE(transform.translation().isZero(0.0f));
  const Eigen::Matrix3d r = transform.rotation().cast<double>();
  const Eigen::Matrix3d tilt = scene.scene_to_output.rotation();
  const Eigen::Vector3d upAfter = r * tilt * Eigen::Vector3d::UnitZ();
  // The fit picks the ceiling. Its RANSAC plane leans 0.42 degrees, and the
  // one least-squares refit over that plane's 0.1 m band (the ceiling and
  // the top strips of the walls) leaves 0.067 degrees, as numpy gives for
  // the same band; a second refit would reach 0.007 degrees. Other sample
  // draws on the same points leave between 0.003 and 0.16 degrees.
  EXPECT_LE(std::acos(std::min(1.0, upAfter.z())) * 180.0 / kLevelPi, kLevelTolerance_deg);
  const double angle_deg = Eigen::AngleAxisd(r).angle() * 180.0 / kLevelPi;
  EXPECT_NEAR(5.0, angle_deg, kLevelTolerance_deg);
  const double signedAboutX_deg = std::atan2(r(2, 1), r(2, 2)) * 180.0 / kLevelPi;
  const double tiltAboutX_deg = std::atan2(tilt(2, 1), tilt(2, 2)) * 180.0 / kLevelPi;
  EXPECT_NEAR(-tiltAboutX_deg, signedAboutX_deg, kLevelTolerance_deg);

  // The held cloud is unchanged; the copy holds the transformed points.
  std::vector<std::vector<double>> floor;
  for (unsigned i = 0; i < held->size(); ++i) {
    ASSERT_EQ(*before->getPoint(i), *held->getPoint(i)) << i;
    const CCVector3& p = *held->getPoint(i);
    const Eigen::Vector3f expected = transform * Eigen::Vector3f(p.x, p.y, p.z);
    const CCVector3& q = *copy->getPoint(i);
    ASSERT_NEAR(expected.x(), q.x, 1e-5) << i;
    ASSERT_NEAR(expected.y(), q.y, 1e-5) << i;
    ASSERT_NEAR(expected.z(), q.z, 1e-5) << i;
    if (scene.points[i].code == ql::survey::truth_code::kFloor)
      floor.push_back({q.x, q.y, q.z});
  }
  ASSERT_GT(floor.size(), 1000u);
  // The fit draws its samples from a fixed seed: a second run on the same
  // cloud gives the same transform, bit for bit.
  Eigen::Affine3f again = levelMarker();
  const std::unique_ptr<vkPointCloud> copyAgain(VKHObjectControl(held.get()).levelZaxis(again));
  EXPECT_TRUE(again.matrix().isApprox(transform.matrix(), 0.0f));
  test_support::TempDir dir("level_floor");
  scenecontrol_test::writeRows(dir.file("floor.f64"), floor);
  const ql_test::CommandResult oracle =
      ql_test::runPython(scenecontrol_test::testsDir() + "/floor_tilt_oracle.py", {dir.file("floor.f64")});
  ASSERT_EQ(0, oracle.exitCode) << oracle.err;
  EXPECT_LE(std::stod(oracle.out), 0.1) << oracle.out;
}

TEST(GroundLevelling, NoPlaneOrNoPointsGivesTheIdentityAndNull) {
  struct Case {
    const char* name;
    std::unique_ptr<vkPointCloud> cloud;
    std::string printed;
  };
  // A bare ramp of 25 degrees: every plane through its points is steeper
  // than the 20 degrees the fit accepts.
  auto ramp = std::make_unique<vkPointCloud>("ramp");
  const float slope = static_cast<float>(std::tan(25.0 * kLevelPi / 180.0));
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 100; ++j)
      ramp->addPoint(CCVector3(0.1f * i, 0.1f * j, slope * 0.1f * j - 1.5f));
  Case cases[] = {
      {"ramp tilted 25 degrees", std::move(ramp), "Could Not Estimate A Plane Model.\n"},
      {"empty", std::make_unique<vkPointCloud>("empty"), "点云加载失败.\n"},
  };
  for (Case& c : cases) {
    Eigen::Affine3f transform = levelMarker();
    VKHObjectControl control(c.cloud.get());
    testing::internal::CaptureStdout();
    const std::unique_ptr<vkPointCloud> copy(control.levelZaxis(transform));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, copy) << c.name;
    EXPECT_EQ(c.printed, printed) << c.name;
    EXPECT_TRUE(transform.matrix().isIdentity(0.0f)) << c.name;
  }
}

TEST(GroundLevelling, PlanesSteeperThanTwentyDegreesAreSkippedDuringTheSearch) {
  // A large ramp of 25 degrees (10 000 points) beside a smaller patch tilted
  // 3 degrees about y (3 600 points) whose plane passes above the ramp. The
  // ramp holds most points, but only the patch lies within the angle limit:
  // the fit must find it, neither the ramp nor nothing.
  auto cloud = std::make_unique<vkPointCloud>("ramp and patch");
  const double rampSlope = std::tan(25.0 * kLevelPi / 180.0);
  const double patchSlope = std::tan(3.0 * kLevelPi / 180.0);
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 100; ++j)
      cloud->addPoint(CCVector3(0.1f * i, 0.1f * j, static_cast<float>(rampSlope * 0.1 * j - 1.5)));
  for (int i = 0; i < 60; ++i)
    for (int j = 0; j < 60; ++j) {
      const double x = 12.0 + 0.05 * i;
      cloud->addPoint(CCVector3(static_cast<float>(x), 0.05f * j, static_cast<float>(5.0 + patchSlope * (x - 13.5))));
    }
  Eigen::Affine3f transform = levelMarker();
  VKHObjectControl control(cloud.get());
  testing::internal::CaptureStdout();
  const std::unique_ptr<vkPointCloud> copy(control.levelZaxis(transform));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  ASSERT_NE(nullptr, copy);
  const Eigen::Vector3d patchUp = Eigen::Vector3d(-patchSlope, 0.0, 1.0).normalized();
  const Eigen::Vector3d upAfter = transform.rotation().cast<double>() * patchUp;
  EXPECT_LE(std::acos(std::min(1.0, upAfter.z())) * 180.0 / kLevelPi, 0.01);
  EXPECT_NEAR(3.0, Eigen::AngleAxisd(transform.rotation().cast<double>()).angle() * 180.0 / kLevelPi, 0.01);
}

TEST(GroundLevelling, RoomsTiltedTwentyFiveDegreesAreLevelledOnlyWithinTwentyDegrees) {
  // Floor and ceiling are steeper than the 20 degrees the fit accepts, but a
  // plane across the floor and the walls is not: the copy comes back with
  // its floor still tilted (the fit measures 15.8 degrees from z: a strip of
  // the floor, the foot of the walls and of the furniture). About one sample
  // in five spans a plane within the limit, so the search always finds one.
  const ql::survey::LabelledScene scene = levelTiltedRooms(25.0);
  const std::unique_ptr<vkPointCloud> held = scenecontrol_test::labelledHostCloud(scene);
  Eigen::Affine3f transform = levelMarker();
  VKHObjectControl control(held.get());
  testing::internal::CaptureStdout();
  const std::unique_ptr<vkPointCloud> copy(control.levelZaxis(transform));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  ASSERT_NE(nullptr, copy);
  const Eigen::Matrix3d r = transform.rotation().cast<double>();
  EXPECT_LE(Eigen::AngleAxisd(r).angle() * 180.0 / kLevelPi, 20.0);
  const Eigen::Vector3d upAfter = r * scene.scene_to_output.rotation() * Eigen::Vector3d::UnitZ();
  EXPECT_GE(std::acos(std::min(1.0, upAfter.z())) * 180.0 / kLevelPi, 5.0);
}

TEST(GroundLevelling, LevellingRotationOfGivenNormals) {
  struct Case {
    Eigen::Vector3f normal;
    bool identity;
  };
  const Case cases[] = {
      {{0.0f, 0.0f, 1.0f}, true},
      {{0.0f, 0.0f, -1.0f}, true},
      {{1.0f, 0.0f, 0.0f}, true},             // no plane
      {{1.0f + 5e-6f, -5e-6f, 5e-6f}, true},  // no plane within 1e-5
      {{1.0f, 0.0f, 3e-5f}, false},
      {Eigen::Vector3f(0.0f, 1e-3f, 1.0f).normalized(), false},
      {Eigen::Vector3f(0.1f, -0.05f, 1.0f).normalized(), false},
      {Eigen::Vector3f(0.0f, 0.087f, -1.0f).normalized(), false},
  };
  for (const Case& c : cases) {
    const Eigen::Affine3f t = levelling::levellingTransformFromNormal(c.normal);
    // A downward normal gives the same rotation as the upward one.
    const Eigen::Affine3f flipped = levelling::levellingTransformFromNormal(-c.normal);
    if (c.identity) {
      EXPECT_TRUE(t.matrix().isIdentity(0.0f)) << c.normal.transpose();
      continue;
    }
    EXPECT_TRUE(flipped.matrix().isApprox(t.matrix(), 0.0f)) << c.normal.transpose();
    EXPECT_FALSE(t.matrix().isIdentity(1e-7f)) << c.normal.transpose();
    const Eigen::Vector3f up = c.normal.z() < 0 ? Eigen::Vector3f(-c.normal) : c.normal;
    EXPECT_TRUE((t.linear() * up).isApprox(Eigen::Vector3f::UnitZ(), 1e-6f)) << c.normal.transpose();
    // Rows r0 = y x n, r1 = n x r0: r0 has no y part, the y axis stays in
    // the plane x = 0.
    EXPECT_EQ(0.0f, t.linear()(0, 1)) << c.normal.transpose();
    EXPECT_TRUE((t.linear() * t.linear().transpose()).isIdentity(1e-6f)) << c.normal.transpose();
  }
}

TEST(GroundLevelling, LevelFloorGivesTheIdentityAndNull) {
  // Points on z = -1.5 exactly: the fitted normal is vertical.
  auto cloud = std::make_unique<vkPointCloud>("flat");
  for (int i = 0; i < 60; ++i)
    for (int j = 0; j < 60; ++j)
      cloud->addPoint(CCVector3(0.1f * i, 0.1f * j, -1.5f));
  Eigen::Affine3f transform = levelMarker();
  VKHObjectControl control(cloud.get());
  EXPECT_EQ(nullptr, control.levelZaxis(transform));
  EXPECT_TRUE(transform.matrix().isApprox(Eigen::Matrix4f::Identity(), 1e-5f));
}

TEST(GroundLevelling, RefusalsLeaveTheTransformUntouched) {
  vkHObject group("group");
  struct Case {
    vkHObject* object;
    const char* text;
  };
  const Case cases[] = {
      {nullptr, "levelZaxis error: m_pHobject is nullptr!"},
      {&group, "levelZaxis error: inputCloud is invalid!"},
  };
  for (const Case& c : cases) {
    scenecontrol_test::QtMessageCapture capture;
    Eigen::Affine3f transform = levelMarker();
    VKHObjectControl control(c.object);
    EXPECT_EQ(nullptr, control.levelZaxis(transform));
    EXPECT_TRUE(transform.matrix().isApprox(levelMarker().matrix(), 0.0f)) << c.text;
    ASSERT_EQ(1u, capture.entries().size()) << c.text;
    EXPECT_EQ(QString(c.text), capture.entries().front().text);
  }
}

}  // namespace
