#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <set>
#include <vector>

#include "CameraFrameTransform.h"
#include "VisibilityScenes.h"
#include "VisiblePoints.h"

using namespace cloudtint;
using cloudtint_test::pointAt;

namespace {

// Only the last column differs from the identity, so the result moves points without turning them.
Eigen::Matrix4d translation(double x, double y, double z) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topRightCorner<3, 1>() = Eigen::Vector3d(x, y, z);
  return m;
}

}  // namespace

TEST(CameraFrameTransform, FrontTestUsesTheBodyCoordinates) {
  // W = I and c = 0, so b is the point itself; M moves every point so that
  // the camera coordinates would give the opposite answers.
  const Eigen::Matrix4d M = translation(0.0, 5.0, -5.0);
  struct Case {
    bool motor;
    double x, y, z;
    bool passes;
  };
  // In motor mode a point passes when b.y <= 0, otherwise when b.z >= 0. Zero itself passes, and
  // 1e-9 on the wrong side does not.
  const Case cases[] = {
      {true, 1.0, 0.0, -3.0, true},
      {true, 1.0, 1e-9, 3.0, false},
      {true, 1.0, -2.0, 3.0, true},
      {false, 1.0, 3.0, 0.0, true},
      {false, 1.0, -3.0, -1e-9, false},
      {false, 1.0, -3.0, 2.0, true},
  };
  for (const Case& c : cases) {
    const std::vector<ColoringPoint> cloud{pointAt({c.x, c.y, c.z})};
    // The list starts with a foreign entry to show that the call replaces its contents and does
    // not append to them.
    SelectedIndexList retained{99};
    const std::vector<ColoringPoint> moved = transformCloudToCamera(
        cloud, {0}, Eigen::Vector3d::Zero(), Eigen::Matrix3d::Identity(), M, c.motor, retained);
    ASSERT_EQ(moved.size(), c.passes ? 1u : 0u) << c.motor << " " << c.y << " " << c.z;
    EXPECT_EQ(retained, c.passes ? SelectedIndexList{0} : SelectedIndexList{});
    if (c.passes) {
      EXPECT_DOUBLE_EQ(moved[0].x, c.x);
      EXPECT_DOUBLE_EQ(moved[0].y, c.y + 5.0);
      EXPECT_DOUBLE_EQ(moved[0].z, c.z - 5.0);
      EXPECT_EQ(moved[0].intensity, 0);
    }
  }
}

TEST(CameraFrameTransform, RetainedPointsKeepTheCropOrder) {
  const Eigen::Vector3d c(10.0, 20.0, 1.0);
  const Eigen::Matrix3d W = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()).toRotationMatrix();
  const Eigen::Matrix4d M = translation(0.1, 0.2, 0.3);
  std::vector<ColoringPoint> cloud;
  for (int k = 0; k < 40; ++k) cloud.push_back(pointAt({10.0 + 0.1 * k, 20.0 + std::sin(k), 1.0 + std::cos(1.7 * k)}));
  // The indices are deliberately out of order, so a result sorted by index would differ from one
  // in crop order.
  const SelectedIndexList crop{31, 2, 17, 5, 39, 0, 22, 8, 13, 26};
  SelectedIndexList retained;
  const std::vector<ColoringPoint> moved = transformCloudToCamera(cloud, crop, c, W, M, false, retained);

  SelectedIndexList expected;
  for (std::int32_t k : crop)
    if ((W * (Eigen::Vector3d(cloud[k].x, cloud[k].y, cloud[k].z) - c)).z() >= 0.0) expected.push_back(k);
  // These two checks make sure that the scene has both kept and dropped points; otherwise the
  // order comparison would show little.
  ASSERT_GT(expected.size(), 2u);
  ASSERT_LT(expected.size(), crop.size());
  EXPECT_EQ(retained, expected);
  ASSERT_EQ(moved.size(), expected.size());
  for (std::size_t j = 0; j < expected.size(); ++j) {
    const ColoringPoint& p = cloud[expected[j]];
    // homogeneous() appends a 1, without which the translation in M would have no effect.
    const Eigen::Vector3d want = (M * (W * (Eigen::Vector3d(p.x, p.y, p.z) - c)).homogeneous()).head<3>();
    EXPECT_NEAR(moved[j].x, want.x(), 1e-12);
    EXPECT_NEAR(moved[j].y, want.y(), 1e-12);
    EXPECT_NEAR(moved[j].z, want.z(), 1e-12);
  }
}

// The frame preparation takes the compact single-precision form of the
// camera-frame points; its visible points must be those of the full records.
TEST(CameraFrameTransform, CompactCameraPointsGiveTheSameRetainedPointsAndVisibility) {
  const Eigen::Vector3d c(3.0, -2.0, 1.5);
  const Eigen::Matrix3d W = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
  const Eigen::Matrix4d M = translation(0.05, -0.02, 0.3);
  for (bool motor : {false, true}) {
    SCOPED_TRACE(motor);
    // Points 4 m around the camera, and a panel 1 m in front of it (body z,
    // or -y in motor mode) that hides some of them.
    std::vector<ColoringPoint> cloud;
    for (const Eigen::Vector3d& d : cloudtint_test::sphereDirections(3000)) cloud.push_back(pointAt(c + 4.0 * d));
    // W is a rotation, so its transpose turns the body direction back into cloud coordinates.
    const Eigen::Vector3d ahead =
        W.transpose() * (motor ? Eigen::Vector3d(0.0, -1.0, 0.0) : Eigen::Vector3d(0.0, 0.0, 1.0));
    const Eigen::Vector3d across = ahead.unitOrthogonal(), up = ahead.cross(across);
    // The panel is a grid of 30 by 30 points, 0.02 m apart. k % 30 - 15 runs from -15 to 14, so it
    // reaches from -0.30 m to 0.28 m on each axis.
    for (int k = 0; k < 900; ++k)
      cloud.push_back(pointAt(c + ahead + 0.02 * (k % 30 - 15) * across + 0.02 * (k / 30 - 15) * up));
    SelectedIndexList crop(cloud.size());
    // The crop lists the cloud backwards, so both forms have to follow crop order to agree.
    for (std::size_t k = 0; k < crop.size(); ++k) crop[k] = static_cast<std::int32_t>(crop.size() - 1 - k);
    SelectedIndexList full, compact;
    const std::vector<ColoringPoint> records = transformCloudToCamera(cloud, crop, c, W, M, motor, full);
    const RepresentativeCloud::Ptr points = transformCropToCameraPoints(cloud, crop, c, W, M, motor, compact);
    ASSERT_EQ(compact, full);
    ASSERT_EQ(points->size(), records.size());
    // The scene must keep many points and still drop some, or the comparison of the two forms
    // would be weak.
    ASSERT_GT(full.size(), 1000u);
    ASSERT_LT(full.size(), crop.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
      // Equality is exact: the compact form must match the double result narrowed to float, not
      // merely come close to it.
      ASSERT_EQ((*points)[k].x, static_cast<float>(records[k].x)) << k;
      ASSERT_EQ((*points)[k].y, static_cast<float>(records[k].y)) << k;
      ASSERT_EQ((*points)[k].z, static_cast<float>(records[k].z)) << k;
    }
    const SelectedIndexList visible = selectVisiblePoints(full, records, motor);
    EXPECT_EQ(selectVisibleCameraPoints(compact, points, motor), visible);
    // At least one retained point must be hidden, or two calls that returned everything would also
    // agree.
    EXPECT_LT(visible.size(), full.size());
  }
}

TEST(CameraFrameTransform, GreyCloudKeepsPointsBelowAndNearInOrder) {
  struct Case {
    double y, z;
    std::int32_t intensity;
    bool kept;
    std::uint8_t grey;
  };
  // W and M are the identity and c is zero, so y and z are already camera coordinates. A point
  // stays when y <= 0 and z < 10. The grey value is the intensity modulo 256: 300 gives 44, 511
  // gives 255 and 256 gives 0.
  const Case cases[] = {
      {0.0, 1.0, 255, true, 255},     // y exactly 0 stays
      {1e-3, 1.0, 7, false, 0},       // above the camera's x-z plane
      {-1.0, 10.0, 7, false, 0},      // z exactly 10 goes
      {-1.0, 9.999, 511, true, 255},  // only the low byte counts
      {-2.0, -4.0, 256, true, 0},
      {-0.5, 3.0, 65535, true, 255},
      {-0.5, 3.0, 300, true, 44},
  };
  std::vector<ColoringPoint> cloud;
  for (const Case& c : cases) cloud.push_back(pointAt({0.25, c.y, c.z}, c.intensity));
  // Visible list in reverse: the grey cloud follows its order.
  SelectedIndexList visible;
  for (int k = static_cast<int>(cloud.size()) - 1; k >= 0; --k) visible.push_back(k);

  MatchCloud grey;
  // The leftover point shows that the call clears the cloud it is given.
  grey.push_back(pcl::PointXYZRGBL());
  buildCameraIntensityCloud(cloud, visible, Eigen::Vector3d::Zero(), Eigen::Matrix3d::Identity(),
                            Eigen::Matrix4d::Identity(), grey, 0);
  std::size_t g = 0;
  // g moves on only for kept points, so each kept case is compared with the next grey point in
  // visible order. The check after the loop then finds any surplus points.
  for (std::int32_t k : visible) {
    const Case& c = cases[k];
    if (!c.kept) continue;
    ASSERT_LT(g, grey.size());
    const pcl::PointXYZRGBL& p = grey[g++];
    EXPECT_FLOAT_EQ(p.y, static_cast<float>(c.y)) << k;
    EXPECT_FLOAT_EQ(p.z, static_cast<float>(c.z)) << k;
    EXPECT_EQ(p.r, c.grey) << k;
    EXPECT_EQ(p.g, c.grey) << k;
    EXPECT_EQ(p.b, c.grey) << k;
  }
  EXPECT_EQ(g, grey.size());
  // In an unorganized PCL cloud the width is the number of points, so it has to follow the size.
  EXPECT_EQ(grey.width, grey.size());
}

TEST(CameraFrameTransform, GreyCloudIsSampledToAMillionInOrderAndRepeats) {
  // Point k carries its number in x (exact in single precision).
  std::vector<ColoringPoint> cloud(kMaxGreyPoints + 1);
  SelectedIndexList visible(cloud.size());
  for (std::size_t k = 0; k < cloud.size(); ++k) {
    cloud[k] = pointAt({static_cast<double>(k), -1.0, 1.0}, 9);
    visible[k] = static_cast<std::int32_t>(k);
  }
  const auto build = [&](std::size_t count, std::uint64_t seed) {
    MatchCloud grey;
    const SelectedIndexList part(visible.begin(), visible.begin() + static_cast<std::ptrdiff_t>(count));
    buildCameraIntensityCloud(cloud, part, Eigen::Vector3d::Zero(), Eigen::Matrix3d::Identity(),
                              Eigen::Matrix4d::Identity(), grey, seed);
    return grey;
  };
  // The position of the one point the sample leaves out.
  const auto dropped = [](const MatchCloud& grey) {
    for (std::size_t k = 0; k < grey.size(); ++k)
      if (grey[k].x != static_cast<float>(k)) return k;
    return grey.size();
  };

  // A cloud of exactly the limit must come through whole.
  const MatchCloud whole = build(kMaxGreyPoints, 5);
  ASSERT_EQ(whole.size(), kMaxGreyPoints);
  EXPECT_EQ(dropped(whole), kMaxGreyPoints);

  const MatchCloud sampled = build(kMaxGreyPoints + 1, 5);
  ASSERT_EQ(sampled.size(), kMaxGreyPoints);
  // Strictly rising x shows both that the order is kept and that no point is drawn twice.
  for (std::size_t k = 1; k < sampled.size(); ++k) ASSERT_LT(sampled[k - 1].x, sampled[k].x) << k;
  const std::size_t gap = dropped(sampled);
  EXPECT_EQ(dropped(build(kMaxGreyPoints + 1, 5)), gap) << "same frame, same sample";
  std::set<std::size_t> gaps{gap};
  // Two seeds may happen to drop the same point, so the test asks only for more than one distinct
  // gap among four seeds.
  for (std::uint64_t seed : {0, 1, 2}) gaps.insert(dropped(build(kMaxGreyPoints + 1, seed)));
  EXPECT_GT(gaps.size(), 1u) << "the frame index seeds the sample";
}

TEST(CameraFrameTransform, DynamicMatchGetsTheFrameRecord) {
  const YAML::Node config = YAML::Load("Image: {use_fish_eye: 1}\nmarker: 7\n");
  cameraIntrinsics intrinsics;
  intrinsics.head = 12;
  intrinsics.lens1.fx = 880.5;
  MatchCloud grey;
  grey.push_back(pcl::PointXYZRGBL());
  grey[0].x = 1.5f;
  const cv::Mat image(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
  std::vector<std::vector<double>> corrections{std::vector<double>(6, 0.0)};
  double score = -1.0;

  int calls = 0;
  // The lambda takes the matcher's place, so the arguments can be inspected without running a
  // match.
  runDynamicMatchWith(grey, image, "17", corrections, config, intrinsics, FisheyeOffsets{-24, 31}, score, true,
                      [&](PtsIntensityandImageMatchParam param, MatchCloud cloud, cv::Mat frame,
                          std::vector<std::vector<double>>& result, double& quality) {
                        ++calls;
                        EXPECT_TRUE(param.useFishEye);
                        EXPECT_EQ(param.pixelOffsetX, -24.0);  // COLD
                        EXPECT_EQ(param.pixelOffsetY, 31.0);   // ROWD
                        EXPECT_EQ(param.camera.head, 12);
                        EXPECT_EQ(param.camera.lens1.fx, 880.5);
                        EXPECT_EQ(param.label, "17");
                        EXPECT_EQ(param.config["marker"].as<int>(), 7);
                        EXPECT_EQ(param.config["Image"]["use_fish_eye"].as<int>(), 1);
                        // A failed ASSERT leaves only the lambda; the checks after the call still
                        // run.
                        ASSERT_EQ(cloud.size(), 1u);
                        EXPECT_EQ(cloud[0].x, 1.5f);
                        // Equal data pointers show that the pixels are shared and not copied.
                        EXPECT_EQ(frame.data, image.data);
                        // Both outputs are references, so these values must appear in the caller's
                        // corrections and score.
                        result[0] = {1, 2, 3, 4, 5, 6};
                        quality = 2.5;
                      });
  // Without this count, a call that never reached the lambda would skip all the checks inside it.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(corrections, (std::vector<std::vector<double>>{{1, 2, 3, 4, 5, 6}}));
  EXPECT_EQ(score, 2.5);
}

TEST(CameraFrameTransform, RealMatchOfAnImageTooSmallGivesZerosAndKeepsTheScore) {
  const YAML::Node config = YAML::Load(R"(Image: {use_fish_eye: 0}
DynamicMatch: {zoom_out_factor: 4, img_delta_rgb_threshold: 20, img_line_length_threshold: 40,
  pts_delta_rgb_threshold: 15, pts_line_length_threshold: 40, angle_delta_threshold_f: 10, radius_search_f: 40,
  angle_delta_threshold_s: 8, radius_search_s: 20, angle_delta_threshold_t: 6, radius_search_t: 10})");
  MatchCloud grey;
  grey.resize(20);
  // The starting values differ from the expected zeros, so the test can tell that the corrections
  // are overwritten while the score of -1 is left alone.
  std::vector<std::vector<double>> corrections{{9, 9, 9, 9, 9, 9}};
  double score = -1.0;
  runDynamicMatch(grey, cv::Mat(32, 64, CV_8UC3, cv::Scalar::all(80)), "0", corrections, config, cameraIntrinsics(),
                  FisheyeOffsets(), score, false);
  EXPECT_EQ(corrections, (std::vector<std::vector<double>>{std::vector<double>(6, 0.0)}));
  EXPECT_EQ(score, -1.0);
}
