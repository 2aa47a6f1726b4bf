// The steps of the indoor segmentation: thinning, recentring and the angle
// rule of the patch labels.
#include "IndoorSegmentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

pcl::PointCloud<pcl::PointXYZI> segmentCloud(const std::vector<Eigen::Vector3f>& pts) {
  pcl::PointCloud<pcl::PointXYZI> cloud;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    pcl::PointXYZI p;
    p.x = pts[i].x();
    p.y = pts[i].y();
    p.z = pts[i].z();
    p.intensity = static_cast<float>(i);
    cloud.push_back(p);
  }
  return cloud;
}

std::vector<int> segmentMembers(const labelalg::ThinnedIndoorCloud& t, std::size_t k) {
  return std::vector<int>(t.members.begin() + static_cast<long>(t.memberStart[k]),
                          t.members.begin() + static_cast<long>(t.memberStart[k + 1]));
}

TEST(IndoorSegmentation, RepresentativeIsClosestToTheCellNumbersAsMetres) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string name;
    std::vector<Eigen::Vector3f> points;
    int representative;  // of the voxel of point 0
  };
  const std::vector<Case> cases = {
      // Cell (2, 3, 4): the point (2, 3, 4) lies far up in +x, +y, +z, so
      // the point of the voxel farthest toward it wins, not the one nearest
      // the voxel's corner (index 0) or centre (index 2).
      {"positive cell", {{0.101f, 0.151f, 0.201f}, {0.149f, 0.199f, 0.249f}, {0.125f, 0.175f, 0.225f}}, 1},
      // Cell (-3, -3, -3): (-3, -3, -3) lies toward -x, -y, -z.
      {"negative cell", {{-0.101f, -0.101f, -0.101f}, {-0.149f, -0.149f, -0.149f}, {-0.125f, -0.125f, -0.125f}}, 1},
      {"tie keeps the earlier", {{0.12f, 0.12f, 0.12f}, {0.12f, 0.12f, 0.12f}}, 0},
      {"later closer point replaces", {{0.11f, 0.11f, 0.11f}, {0.12f, 0.12f, 0.12f}, {0.13f, 0.13f, 0.13f}}, 2},
      {"non-finite point joins no voxel", {{0.11f, 0.11f, 0.11f}, {nan, 0.12f, 0.12f}, {0.12f, 0.12f, nan}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    labelalg::ThinnedIndoorCloud thinned;
    ASSERT_TRUE(labelalg::thinIndoorCloud(segmentCloud(c.points), &thinned));
    ASSERT_EQ(1u, thinned.cloud->size());
    EXPECT_EQ(c.representative, thinned.representative[0]);
    EXPECT_EQ(static_cast<float>(c.representative), (*thinned.cloud)[0].intensity);
    std::vector<int> finite;
    for (std::size_t i = 0; i < c.points.size(); ++i)
      if (c.points[i].allFinite())
        finite.push_back(static_cast<int>(i));
    EXPECT_EQ(finite, segmentMembers(thinned, 0)) << "every finite point a member, in input order";
    EXPECT_TRUE(thinned.cloud->is_dense);
    EXPECT_EQ(1u, thinned.cloud->height);
  }
}

TEST(IndoorSegmentation, VoxelsAndTheirMembersOverAWideExtent) {
  // 20001 x 20001 x 2001 cells: the voxel index runs past 2^31.
  const std::vector<Eigen::Vector3f> pts = {
      {0.01f, 0.01f, 0.01f}, {1000.0f, 1000.0f, 100.0f}, {0.02f, 0.03f, 0.04f}, {1000.01f, 1000.01f, 100.01f}};
  pcl::PointCloud<pcl::PointXYZI> cloud = segmentCloud(pts);
  cloud.sensor_origin_ = Eigen::Vector4f(1, 2, 3, 0);
  labelalg::ThinnedIndoorCloud thinned;
  ASSERT_TRUE(labelalg::thinIndoorCloud(cloud, &thinned));
  ASSERT_EQ(2u, thinned.cloud->size());
  // Cell (0, 0, 0) takes the point nearest (0, 0, 0), cell (20000, 20000,
  // 2000) the one nearest that point.
  EXPECT_EQ(std::vector<int>({0, 3}), thinned.representative);
  EXPECT_EQ(std::vector<int>({0, 2}), segmentMembers(thinned, 0));
  EXPECT_EQ(std::vector<int>({1, 3}), segmentMembers(thinned, 1));
  EXPECT_EQ(cloud.sensor_origin_, thinned.cloud->sensor_origin_);

  labelalg::ThinnedIndoorCloud none;
  EXPECT_FALSE(labelalg::thinIndoorCloud(pcl::PointCloud<pcl::PointXYZI>(), &none));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(labelalg::thinIndoorCloud(segmentCloud({{nan, 0, 0}}), &none));
}

TEST(IndoorSegmentation, RecentringTestAndCentre) {
  struct Case {
    std::string name;
    float firstZ, lowZ, highZ;
    bool recentred;
  };
  const std::vector<Case> cases = {
      {"spans the origin, first at 0.3", 0.3f, -1.5f, 1.2f, false},
      {"lifted by 20", 20.3f, 18.5f, 21.2f, true},
      {"all below zero", -0.5f, -3.0f, -0.1f, true},
      {"first above 10 though spanning zero", 10.5f, -1.0f, 11.0f, true},
      {"first below -10 though spanning zero", -10.5f, -11.0f, 1.0f, true},
      {"first at exactly 10", 10.0f, -1.0f, 11.0f, false},
      {"touches zero from above", 1.0f, 0.0f, 2.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 200 points: the first, then heights spread from low to high (q = 5).
    std::vector<Eigen::Vector3f> pts = {{0.5f, -2.0f, c.firstZ}};
    for (int i = 0; i < 199; ++i)
      pts.emplace_back(static_cast<float>(i % 7), 3.0f + static_cast<float>(i % 5),
                       c.lowZ + (c.highZ - c.lowZ) * static_cast<float>((i * 37) % 199) / 198.0f);
    pcl::PointCloud<pcl::PointXYZI> cloud = segmentCloud(pts);
    const pcl::PointCloud<pcl::PointXYZI> before = cloud;
    EXPECT_EQ(c.recentred, labelalg::recentreIndoorCloud(cloud));
    if (!c.recentred) {
      for (std::size_t i = 0; i < cloud.size(); ++i)
        ASSERT_EQ(before[i].getVector3fMap(), cloud[i].getVector3fMap());
      continue;
    }
    std::vector<float> z;
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    for (const auto& p : before) {
      z.push_back(p.z);
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    std::sort(z.begin(), z.end());
    // 200 x 0.025 = 5: the fifth lowest and the fifth highest height.
    const Eigen::Vector3f centre((x0 + x1) / 2, (y0 + y1) / 2, (z[4] + z[195]) / 2);
    for (std::size_t i = 0; i < cloud.size(); ++i)
      ASSERT_TRUE((before[i].getVector3fMap() - centre).isApprox(cloud[i].getVector3fMap(), 1e-6f)) << i;
    EXPECT_TRUE(cloud.is_dense);
  }
}

TEST(IndoorSegmentation, AngleRuleInItsOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double angle;
    int label;
  };
  const std::vector<Case> cases = {
      {180.0, 14},
      {100.0001, 14},
      {100.0, 0},
      {99.999, 12},
      {90.0, 12},
      {80.001, 12},
      {80.0, 0},
      {79.999, 13},
      {0.0, 13},
      {nan, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.label, labelalg::indoorLabelForAngle(c.angle)) << c.angle;
}

// A unit normal (x, 0, z) in the x-z plane whose angle to +z, computed as
// acos(z) in degrees, is exactly `deg`, and whose length is exactly 1.
Eigen::Vector3d segmentExactNormal(double deg) {
  const double start = std::cos(deg * M_PI / 180.0);
  for (double direction : {2.0, -2.0}) {
    double z = start;
    for (int step = 0; step < 1000; ++step, z = std::nextafter(z, direction)) {
      if (std::acos(z) * 180.0 / M_PI != deg)
        continue;
      double x = std::nextafter(std::sqrt(1.0 - z * z), -2.0);
      for (int k = 0; k < 4; ++k, x = std::nextafter(x, 2.0))
        if (x * x + z * z == 1.0)
          return {x, 0.0, z};
    }
  }
  return Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
}

TEST(IndoorSegmentation, AngleRuleOnGivenNormals) {
  struct Case {
    Eigen::Vector3d normal;
    int label;
  };
  const Eigen::Vector3d at80 = segmentExactNormal(80.0), at100 = segmentExactNormal(100.0);
  ASSERT_TRUE(at80.allFinite());
  ASSERT_TRUE(at100.allFinite());
  const std::vector<Case> cases = {
      {at80, 0},
      {at100, 0},
      {at80 * 0.5, 0},  // normalised first
      {{0.0, 0.0, 3.0}, 13},
      {{0.0, 0.0, -0.2}, 14},
      {{0.4, -0.3, 0.0}, 12},
      {{0.1, 0.0, 1.0}, 13},
      // Normals that cancel out: left as they are, z = 0 reads as 90 degrees.
      {{0.0, 0.0, 0.0}, 12},
      {Eigen::Vector3d::Constant(std::nan("")), 0},  // a point without a normal in the patch
      {{1e-8, 0.0, 1.0}, 13},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.label, labelalg::indoorLabelForNormal(c.normal)) << c.normal.transpose();
}

}  // namespace
