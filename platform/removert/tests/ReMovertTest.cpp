#include "ql_removert_alg/reMovert.h"
#include "vkhost_testkit/RecordingProgress.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>

namespace {

using Cloud = pcl::PointCloud<PointXYZRGBITime>;

PointXYZRGBITime removertPoint(float x, float y, float z, float time) {
  PointXYZRGBITime p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.r = 10;
  p.g = 20;
  p.b = 30;
  p.intensity = 7.0f;
  p.gpsTime = time;
  return p;
}

// A wall at x = 10 (sensor frame) seen over a patch of directions, with
// points every 0.01 m, and optionally a box face at x = 5 in front of part
// of it (the wall behind the box is hidden then). The wall points lie
// closer together (0.06 degree) than the smallest pixel.
Cloud::Ptr removertWallScan(float time, bool withBox) {
  auto scan = Cloud::Ptr(new Cloud);
  for (int i = -50; i <= 50; ++i)
    for (int j = -50; j <= 50; ++j) {
      const float y = 0.01f * i, z = 0.01f * j;
      const bool behindBox = withBox && std::fabs(y) < 0.4f && std::fabs(z) < 0.4f;
      if (!behindBox)
        scan->push_back(removertPoint(10.0f, y, z, time));
    }
  if (withBox)
    for (int i = -19; i <= 19; ++i)
      for (int j = -19; j <= 19; ++j)
        scan->push_back(removertPoint(5.0f, 0.01f * i, 0.01f * j, time));
  return scan;
}

Eigen::Matrix4d removertPose(double yaw, const Eigen::Vector3d& t) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  m.topRightCorner<3, 1>() = t;
  return m;
}

TEST(ReMovert, PointsSeenThroughByAnotherScanAreMovingAndFieldsAreKept) {
  // The same place scanned twice from one sensor pose: in the second scan a
  // box stands in front of the wall. The first scan sees the wall through
  // the box; the hidden wall part of the first scan is behind the box in
  // the second, which is no reason to remove it.
  const Eigen::Matrix4d pose = removertPose(0.7, {3.0, -2.0, 1.5});
  const std::vector<Cloud::Ptr> scans{removertWallScan(1.0f, false), removertWallScan(2.0f, true)};
  const std::vector<Eigen::Matrix4d> poses{pose, pose}, inverses{pose.inverse(), pose.inverse()};
  Cloud::Ptr dynamic;
  for (int setting : {5, 10, 50}) {
    SCOPED_TRACE(setting);
    const Cloud::Ptr kept = reMovert(scans, poses, inverses, dynamic, setting, nullptr);
    ASSERT_TRUE(kept && dynamic);
    EXPECT_EQ(dynamic->size(), 39u * 39u);
    EXPECT_EQ(kept->size() + dynamic->size(), scans[0]->size() + scans[1]->size());
    EXPECT_EQ(dynamic->width, dynamic->size());
    EXPECT_EQ(kept->width, kept->size());
    for (const PointXYZRGBITime& p : dynamic->points) {
      const Eigen::Vector4d s = pose.inverse() * Eigen::Vector4d(p.x, p.y, p.z, 1.0);
      EXPECT_NEAR(s.x(), 5.0, 1e-4);
      EXPECT_EQ(p.gpsTime, 2.0f);
      EXPECT_EQ(p.r, 10);
      EXPECT_EQ(p.g, 20);
      EXPECT_EQ(p.b, 30);
      EXPECT_EQ(p.a, 0);
      EXPECT_EQ(p.intensity, 7.0f);
    }
    // Map order: the first scan's points, then the second's.
    EXPECT_EQ(kept->points.front().gpsTime, 1.0f);
    EXPECT_EQ(kept->points.back().gpsTime, 2.0f);
  }
}

TEST(ReMovert, OwnScanNeverCountsAndEmptyPixelsSayNothing) {
  // One scan alone: nothing can see through its own points. A second scan
  // that looks the other way has no returns in the box's pixels.
  const Eigen::Matrix4d id = Eigen::Matrix4d::Identity();
  const Eigen::Matrix4d away = removertPose(M_PI, Eigen::Vector3d::Zero());
  Cloud::Ptr dynamic(new Cloud);
  auto kept = reMovert({removertWallScan(1.0f, true)}, {id}, {id}, dynamic, 10, nullptr);
  ASSERT_TRUE(kept);
  EXPECT_EQ(dynamic->size(), 0u);
  kept = reMovert({removertWallScan(1.0f, true), removertWallScan(2.0f, false)}, {id, away}, {id, away.inverse()},
                  dynamic, 10, nullptr);
  ASSERT_TRUE(kept);
  EXPECT_EQ(dynamic->size(), 0u);
}

TEST(ReMovert, ProgressOverTheScansAndCancelBetweenThem) {
  const Eigen::Matrix4d id = Eigen::Matrix4d::Identity();
  const std::vector<Cloud::Ptr> scans{removertWallScan(1.0f, false), nullptr, removertWallScan(3.0f, true)};
  {
    vkhost_testkit::RecordingProgress progress;
    Cloud::Ptr dynamic;
    ASSERT_TRUE(reMovert(scans, {id, id, id}, {id, id, id}, dynamic, 10, &progress));
    EXPECT_EQ(progress.queries(), 3u);
    const std::vector<float> expected{40.0f, 70.0f, 100.0f};
    EXPECT_EQ(progress.percents(), expected);
  }
  {
    vkhost_testkit::RecordingProgress progress(2);
    Cloud::Ptr dynamic(new Cloud);
    dynamic->push_back(removertPoint(1, 2, 3, 4));
    EXPECT_EQ(reMovert(scans, {id, id, id}, {id, id, id}, dynamic, 10, &progress), nullptr);
    EXPECT_EQ(progress.queries(), 2u);
    EXPECT_EQ(dynamic->size(), 1u) << "a cancelled run leaves the moving cloud as it was";
  }
}

TEST(ReMovert, MismatchedOrEmptyListsGiveNull) {
  const Eigen::Matrix4d id = Eigen::Matrix4d::Identity();
  Cloud::Ptr dynamic;
  EXPECT_EQ(reMovert({}, {}, {}, dynamic, 10, nullptr), nullptr);
  EXPECT_EQ(reMovert({removertWallScan(1.0f, false)}, {id, id}, {id}, dynamic, 10, nullptr), nullptr);
  EXPECT_EQ(reMovert({removertWallScan(1.0f, false)}, {id}, {}, dynamic, 10, nullptr), nullptr);
  EXPECT_EQ(dynamic, nullptr);
}

}  // namespace
