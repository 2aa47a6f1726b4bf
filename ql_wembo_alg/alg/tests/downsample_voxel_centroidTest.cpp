/*
 * Checks downsample_voxel_centroid, which replaces the points of each cubic voxel by their mean,
 * in place. The tests build small clouds, thin them and compare the result with means worked out
 * by hand, with the reversed input or with a run on a fresh thread. Where voxel order is not the
 * subject, points are sorted or summed first, so that the order of the output does not matter.
 */
#include "map/downsample_voxel_centroid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <pcl/point_types.h>

#include "wembo_refine/point_types.h"

namespace {

pcl::PointCloud<pcl::PointXYZI> xyzi_cloud_of(const std::vector<std::array<float, 4>>& pts) {
  pcl::PointCloud<pcl::PointXYZI> c;
  for (const auto& v : pts) {
    pcl::PointXYZI p;
    p.x = v[0];
    p.y = v[1];
    p.z = v[2];
    p.intensity = v[3];
    c.push_back(p);
  }
  return c;
}

// Orders by x, then y, z and intensity. The points must hold no NaN, since comparisons with it
// give std::sort no valid order.
std::vector<std::array<float, 4>> sorted_points(const pcl::PointCloud<pcl::PointXYZI>& c) {
  std::vector<std::array<float, 4>> out;
  for (const auto& p : c)
    out.push_back({p.x, p.y, p.z, p.intensity});
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(DownsampleVoxelCentroid, MergesEachVoxelToItsMean) {
  const struct {
    const char* name;
    double voxel;
    std::vector<std::array<float, 4>> in;
    std::vector<std::array<float, 4>> out;  // sorted
  } cases[] = {
      {"two points of one voxel", 1.0, {{0.5f, 0.5f, 0.5f, 10}, {0.9f, 0.1f, 0.2f, 20}}, {{0.7f, 0.3f, 0.35f, 15}}},
      // x = -1.0 lands in voxel -2 with x = -1.5, not in voxel -1 with x = -0.5.
      {"exactly negative whole coordinate", 1.0, {{-1.0f, 0.5f, 0.5f, 1}, {-1.5f, 0.5f, 0.5f, 3}, {-0.5f, 0.5f, 0.5f, 5}}, {{-1.25f, 0.5f, 0.5f, 2}, {-0.5f, 0.5f, 0.5f, 5}}},
      {"voxels on both sides of zero", 0.5, {{0.1f, 0, 0, 1}, {-0.1f, 0, 0, 2}, {0.2f, 0, 0, 3}}, {{-0.1f, 0, 0, 2}, {0.15f, 0, 0, 2}}},
      {"no points", 1.0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cloud = xyzi_cloud_of(c.in);
    downsample_voxel_centroid(cloud, c.voxel);
    EXPECT_EQ(cloud.width, c.out.size());
    // The result is a flat list, one row as wide as the number of voxels hit.
    EXPECT_EQ(cloud.height, 1u);
    const auto got = sorted_points(cloud);
    ASSERT_EQ(got.size(), c.out.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(got[i][k], c.out[i][k], 1e-6) << i << "," << k;
  }
}

TEST(DownsampleVoxelCentroid, VoxelBelowOneCentimetreChangesNothing) {
  auto cloud = xyzi_cloud_of({{0.5f, 0.5f, 0.5f, 10}, {0.5001f, 0.5f, 0.5f, 20}});
  cloud.width = 1;
  cloud.height = 2;  // organised shape kept as well
  // Values under 0.01 leave the cloud alone. NaN needs care in the guard: it compares false with
  // any number, so a plain "voxel < 0.01" would let it through.
  for (double voxel : {0.009, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    auto copy = cloud;
    downsample_voxel_centroid(copy, voxel);
    EXPECT_EQ(sorted_points(copy), sorted_points(cloud));
    EXPECT_EQ(copy.height, 2u);
  }
}

TEST(DownsampleVoxelCentroid, ResultDoesNotDependOnPointOrder) {
  std::vector<std::array<float, 4>> pts;
  for (int i = 0; i < 60; ++i)
    pts.push_back({0.37f * i - 9.0f, std::fmod(0.53f * i, 4.0f) - 2.0f, 0.11f * (i % 7), float(i)});
  auto forward = xyzi_cloud_of(pts);
  std::reverse(pts.begin(), pts.end());
  auto backward = xyzi_cloud_of(pts);
  downsample_voxel_centroid(forward, 1.0);
  downsample_voxel_centroid(backward, 1.0);
  const auto a = sorted_points(forward), b = sorted_points(backward);
  ASSERT_EQ(a.size(), b.size());
  // Fewer points than the 60 put in shows that voxels really merged; otherwise comparing the two
  // orders would prove little.
  EXPECT_LT(a.size(), 60u);
  // Summing floats in another order rounds differently, hence a tolerance instead of equality.
  for (std::size_t i = 0; i < a.size(); ++i)
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(a[i][k], b[i][k], 1e-4);
}

TEST(DownsampleVoxelCentroid, EarlierCallsOnTheSameThreadLeaveNoTrace) {
  // Clouds of different sizes over overlapping voxels, thinned one after the
  // other on one thread, give the same bits and order as each alone on a
  // fresh thread: a voxel of an earlier cloud never joins a later one.
  const auto cloud = [](int n, float shift) {
    std::vector<std::array<float, 4>> pts;
    for (int i = 0; i < n; ++i)
      pts.push_back({std::fmod(0.37f * i, 12.0f) - 6.0f + shift, std::fmod(0.53f * i, 5.0f) - 2.5f,
                     0.11f * (i % 9) - shift, float(i % 13)});
    return xyzi_cloud_of(pts);
  };
  // Sizes go from large to small, through zero, and up again. Entries 1 and 5 are the same cloud,
  // thinned before and after the largest one.
  const std::vector<pcl::PointCloud<pcl::PointXYZI>> clouds = {cloud(5000, 0.0f), cloud(40, 0.5f), cloud(0, 0.0f),
                                                               cloud(3, 0.0f), cloud(7000, 0.25f), cloud(40, 0.5f)};
  std::vector<pcl::PointCloud<pcl::PointXYZI>> in_turn = clouds;
  for (auto& c : in_turn) downsample_voxel_centroid(c, 0.5);
  for (std::size_t k = 0; k < clouds.size(); ++k) {
    SCOPED_TRACE(k);
    pcl::PointCloud<pcl::PointXYZI> alone = clouds[k];
    // A new thread starts with its own thread-local storage, so nothing kept from the calls above
    // can reach this one. The join must come before the result is read.
    std::thread([&alone] { downsample_voxel_centroid(alone, 0.5); }).join();
    ASSERT_EQ(in_turn[k].size(), alone.size());
    EXPECT_EQ(in_turn[k].width, alone.width);
    // Compares whole points byte for byte, so both the order and the padding must agree.
    EXPECT_EQ(std::memcmp(in_turn[k].points.data(), alone.points.data(), alone.size() * sizeof(pcl::PointXYZI)), 0);
  }
  EXPECT_LT(in_turn[0].size(), clouds[0].size());
  EXPECT_EQ(in_turn[1].size(), in_turn[5].size());
}

TEST(DownsampleVoxelCentroid, KeyFramePointsKeepTheOtherFieldsOfTheirPosition) {
  pcl::PointCloud<PointXYZIK> cloud;
  // The first and third points share a voxel, so four points become three.
  const float xs[] = {0.2f, 5.5f, 0.4f, 9.5f};  // voxels 0, 5, 0, 9
  for (int i = 0; i < 4; ++i) {
    PointXYZIK p;
    p.x = xs[i];
    p.y = p.z = 0.5f;
    p.intensity = 10.0f * i;
    p.time = 100.0f + i;
    p.keyframe_index = 7 + i;
    cloud.push_back(p);
  }
  downsample_voxel_centroid(cloud, 1.0);
  ASSERT_EQ(cloud.size(), 3u);
  float x_sum = 0, i_sum = 0;
  for (std::size_t j = 0; j < cloud.size(); ++j) {
    // Output slot j keeps the time and index that input slot j had, not those of the points
    // averaged into it. The times are 100, 101 and 102, although the point at 9.5 came in with
    // 103.
    EXPECT_EQ(cloud[j].time, 100.0f + j);
    EXPECT_EQ(cloud[j].keyframe_index, 7 + static_cast<int>(j));
    x_sum += cloud[j].x;
    i_sum += cloud[j].intensity;
  }
  // Sums do not depend on voxel order. Voxel 0 averages 0.2 and 0.4 to 0.3, and intensities 0 and
  // 20 to 10.
  EXPECT_NEAR(x_sum, 0.3f + 5.5f + 9.5f, 1e-5);
  EXPECT_NEAR(i_sum, 10.0f + 10.0f + 30.0f, 1e-5);
}

TEST(DownsampleVoxelCentroid, NonFinitePointsBelongToNoVoxel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto cloud = xyzi_cloud_of({{nan, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 2}, {1e30f, 0, 0, 3}, {0.2f, std::numeric_limits<float>::infinity(), 0, 4}});
  // This is the smallest voxel size that still thins. 1e30 / 0.01 is 1e32, beyond a 64-bit
  // integer, yet that point must survive.
  downsample_voxel_centroid(cloud, 0.01);
  const auto got = sorted_points(cloud);
  ASSERT_EQ(got.size(), 2u);  // the huge but finite point keeps a voxel of its own
  // Intensity tells which input points remain: the second and the third.
  EXPECT_EQ(got[0][3], 2.0f);
  EXPECT_EQ(got[1][3], 3.0f);
}
