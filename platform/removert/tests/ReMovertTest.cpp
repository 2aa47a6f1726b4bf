#include "ql_removert_alg/reMovert.h"
#include "vkhost_testkit/RecordingProgress.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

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

// A scanner of eight rings 2 degrees apart (elevations -15 ... -1 degree),
// a return every degree of azimuth, tilted about its y axis by `tiltDeg`
// (the motor turn), 1.5 m over a floor. With `withBox` a box face stands
// 5 m ahead (x = 5, |y| < 0.3, up to 1 m over the floor) and hides the floor
// behind it. Returns the scan in its sensor frame and its pose.
std::pair<Cloud::Ptr, Eigen::Matrix4d> removertRingScan(double tiltDeg, float time, bool withBox) {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(tiltDeg * M_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
  auto scan = Cloud::Ptr(new Cloud);
  for (int ring = 0; ring < 8; ++ring)
    for (int a = 0; a < 360; ++a) {
      const double e = (-15.0 + 2.0 * ring) * M_PI / 180.0, az = a * M_PI / 180.0;
      const Eigen::Vector3d local(std::cos(e) * std::cos(az), std::cos(e) * std::sin(az), std::sin(e));
      const Eigen::Vector3d d = pose.topLeftCorner<3, 3>() * local;
      if (d.z() >= -1e-3)
        continue;
      double range = -1.5 / d.z();  // the floor
      if (withBox && d.x() > 0.0) {
        const double t = 5.0 / d.x();
        const Eigen::Vector3d hit = t * d;
        if (t < range && std::fabs(hit.y()) < 0.3 && hit.z() < -0.5)
          range = t;
      }
      if (range > 20.0)
        continue;
      const Eigen::Vector3d p = range * local;
      scan->push_back(removertPoint(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()), time));
    }
  return {scan, pose};
}

TEST(ReMovert, SparseRingsKeepAGrazingFloorAndFindWhatOnlyOneScanSaw) {
  // Scans from one place at several motor tilts: the rings of one scan fall
  // between those of another, so a floor point's pixel in another scan
  // holds a return of another ring, farther along the floor. The floor
  // stays whole; the box that only the first scan saw, and that the others
  // see through, is moving.
  std::vector<Cloud::Ptr> scans;
  std::vector<Eigen::Matrix4d> poses, inverses;
  const double tilts[] = {0.0, 0.7, 1.3, 2.9, 5.0};
  for (std::size_t k = 0; k < std::size(tilts); ++k) {
    auto [scan, pose] = removertRingScan(tilts[k], static_cast<float>(k), k == 0);
    scans.push_back(scan);
    poses.push_back(pose);
    inverses.push_back(pose.inverse());
  }
  std::size_t total = 0, boxPoints = 0, boxHighPoints = 0;
  for (const auto& scan : scans)
    total += scan->size();
  for (const PointXYZRGBITime& p : scans[0]->points) {
    boxPoints += p.z > -1.5f + 1e-3f;
    boxHighPoints += p.z > -1.4f;
  }
  ASSERT_GT(boxHighPoints, 20u);
  // At 0.5 degree a ray reaches only 4 cm from a point 5 m away, too little
  // between rings 2 degrees apart to find the box, but it never takes any
  // of the floor either. At 2 degrees all of the box is found.
  for (int setting : {50, 200}) {
    SCOPED_TRACE(setting);
    Cloud::Ptr dynamic;
    const Cloud::Ptr kept = reMovert(scans, poses, inverses, dynamic, setting, nullptr);
    ASSERT_TRUE(kept && dynamic);
    std::size_t boxHighMoving = 0;
    for (const PointXYZRGBITime& p : dynamic->points) {
      EXPECT_GT(p.z, -1.5f + 1e-3f) << "a floor point marked moving: " << p.x << " " << p.y;
      EXPECT_EQ(p.gpsTime, 0.0f);
      boxHighMoving += p.z > -1.4f;
    }
    EXPECT_LE(dynamic->size(), boxPoints);
    EXPECT_EQ(kept->size() + dynamic->size(), total);
    if (setting == 200) {
      // Every box point 0.1 m or more over the floor; the lowest ones may
      // lie within the margin of the floor that the rays reach.
      EXPECT_EQ(boxHighMoving, boxHighPoints);
    }
  }
}

// Returns on a wall at x = 30 (sensor frame) every `stepDeg` of azimuth and
// elevation within 12 degrees of the x axis, the grid turned by `offsetDeg`.
Cloud::Ptr removertSparseWallScan(float time, double stepDeg, double offsetDeg) {
  auto scan = Cloud::Ptr(new Cloud);
  for (double az = -12.0 + offsetDeg; az <= 12.0; az += stepDeg)
    for (double el = -12.0 + offsetDeg; el <= 12.0; el += stepDeg) {
      const double a = az * M_PI / 180.0, e = el * M_PI / 180.0;
      const Eigen::Vector3d d(std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e));
      const Eigen::Vector3d p = d * (30.0 / d.x());
      scan->push_back(removertPoint(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()), time));
    }
  return scan;
}

TEST(ReMovert, FarPointsBetweenSparseRaysAreLookedAtAgainWithCoarserPixels) {
  // The first scan sees a 2 m square face 20 m ahead (a point every 5 cm)
  // in front of the wall; two later scans from the same place, a return
  // every 2 degrees (0.7 m apart at 20 m), see the wall through where the
  // face was. At one-degree pixels a ray passes a face point only within
  // 0.15 m, which most face points lie farther than from every ray; twice
  // and four times that reaches all of them. The wall stays whole.
  auto first = removertSparseWallScan(1.0f, 2.0, 0.0);
  first->points.erase(std::remove_if(first->points.begin(), first->points.end(),
                                     [](const PointXYZRGBITime& p) {
                                       return std::fabs(p.y) < 1.5f && std::fabs(p.z) < 1.5f;
                                     }),
                      first->points.end());
  std::size_t face = 0;
  for (int i = -20; i <= 20; ++i)
    for (int j = -20; j <= 20; ++j, ++face)
      first->push_back(removertPoint(20.0f, 0.05f * i, 0.05f * j, 1.0f));
  const std::vector<Cloud::Ptr> scans{first, removertSparseWallScan(2.0f, 2.0, 0.5),
                                      removertSparseWallScan(3.0f, 2.0, 1.3)};
  const Eigen::Matrix4d pose = removertPose(0.3, {1.0, 2.0, 0.5});
  const std::vector<Eigen::Matrix4d> poses(3, pose), inverses(3, pose.inverse());
  std::size_t total = 0;
  for (const auto& scan : scans)
    total += scan->size();
  Cloud::Ptr dynamic;
  const Cloud::Ptr kept = reMovert(scans, poses, inverses, dynamic, 100, nullptr);
  ASSERT_TRUE(kept && dynamic);
  EXPECT_EQ(dynamic->size(), face);
  EXPECT_EQ(kept->size() + dynamic->size(), total);
  for (const PointXYZRGBITime& p : dynamic->points) {
    const Eigen::Vector4d s = pose.inverse() * Eigen::Vector4d(p.x, p.y, p.z, 1.0);
    EXPECT_NEAR(s.x(), 20.0, 1e-3) << "a wall point marked moving";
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
