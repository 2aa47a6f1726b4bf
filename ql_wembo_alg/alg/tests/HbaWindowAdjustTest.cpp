#include "hba/hba_window_adjust.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "HbaTestSupport.h"

namespace {

pcl::PointXYZINormal point(float x, float y, float z, float intensity = 0.0f) {
  pcl::PointXYZINormal p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.intensity = intensity;
  return p;
}

// Clusters of two poses (identity) whose points form a 6 x 6 checkerboard at
// z = +h and -h: the voxel residual is h^2.
std::vector<PointCluster> slab(double h) {
  std::vector<Eigen::Vector3d> points;
  for (int ix = 0; ix < 6; ++ix)
    for (int iy = 0; iy < 6; ++iy)
      points.emplace_back(-1.0 + 0.4 * ix, -1.0 + 0.4 * iy, (ix + iy) % 2 ? h : -h);
  const PointCluster c = hba_test::cluster_of(points);
  return {c, c};
}

}  // namespace

TEST(VoxelDownsample, MeansPerVoxelAndNegativeKeys) {
  HbaCloud cloud;
  cloud.push_back(point(0.2f, 0.2f, 0.2f, 7.0f));
  cloud.push_back(point(-2.0f, 0.5f, 0.5f));
  cloud.push_back(point(0.6f, 0.4f, 0.9f, 9.0f));
  cloud.push_back(point(-2.5f, 0.5f, 0.5f));  // same voxel as x = -2.0
  cloud.push_back(point(-1.5f, 0.5f, 0.5f));  // the next voxel up
  cloud.push_back(point(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f));

  HbaCloud unchanged = cloud;
  voxel_downsample(unchanged, 0.005);
  ASSERT_EQ(unchanged.size(), cloud.size());
  EXPECT_EQ(unchanged[2].intensity, 9.0f);

  voxel_downsample(cloud, 1.0);
  ASSERT_EQ(cloud.size(), 3u);
  EXPECT_EQ(cloud.width, 3u);
  EXPECT_EQ(cloud.height, 1u);
  const float want[3][3] = {{0.4f, 0.3f, 0.55f}, {-2.25f, 0.5f, 0.5f}, {-1.5f, 0.5f, 0.5f}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(cloud[k].x, want[k][0]) << k;
    EXPECT_FLOAT_EQ(cloud[k].y, want[k][1]) << k;
    EXPECT_FLOAT_EQ(cloud[k].z, want[k][2]) << k;
    // New points: other fields at their defaults.
    EXPECT_EQ(cloud[k].intensity, 0.0f);
    EXPECT_EQ(cloud[k].data[3], 1.0f);
  }
}

TEST(TransformCloudQt, RotatesThenShiftsAndWritesOnlyCoordinates) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-30.0f, 30.0f);
  HbaCloud source;
  for (int k = 0; k < 50; ++k)
    source.push_back(point(u(rng), u(rng), u(rng)));
  const Eigen::Quaterniond q(Eigen::AngleAxisd(2.1, Eigen::Vector3d(0.3, -0.5, 0.8).normalized()));
  const Eigen::Vector3d t(4.0, -7.5, 0.25);
  HbaCloud target;
  target.push_back(point(0, 0, 0, 42.0f));
  transform_cloud_qt(source, target, t, q);
  ASSERT_EQ(target.size(), source.size());
  EXPECT_EQ(target[0].intensity, 42.0f);
  for (std::size_t k = 0; k < source.size(); ++k) {
    const Eigen::Vector3d want = q * Eigen::Vector3d(source[k].x, source[k].y, source[k].z) + t;
    EXPECT_NEAR(target[k].x, want.x(), 1e-4);
    EXPECT_NEAR(target[k].y, want.y(), 1e-4);
    EXPECT_NEAR(target[k].z, want.z(), 1e-4);
  }
}

TEST(RejectOutlierVoxels, RemovesTheWorstShare) {
  // 100 voxels of residual rank 0 .. 99. With ratio 0.05 the threshold is
  // rank 94 and the count 5. Ranks 99, 98, 97, 96 and 94 come first,
  // interleaved with rank 93 and lower ranks, and rank 95 comes late, after
  // the walk has stopped at 5 removals.
  std::vector<int> rank_at(100, -1);
  const int first[] = {99, 93, 98, 0, 97, 1, 96, 2, 94};
  for (int p = 0; p < 9; ++p)
    rank_at[p] = first[p];
  rank_at[50] = 95;
  int next = 3;
  for (auto& r : rank_at) {
    if (r < 0)
      r = next++;
  }
  ASSERT_EQ(next, 93);
  std::vector<std::vector<PointCluster>> storage;
  for (int r : rank_at)
    storage.push_back(slab(0.001 * (r + 1)));
  PLANE_VOXEL_LIST list(2);
  for (const auto& clusters : storage)
    list.add(clusters);
  const std::vector<HBA_POSE> poses(2);
  reject_outlier_voxels(HBA_DIMS{2, 12, 30}, poses, list, 0.05);
  ASSERT_EQ(list.size(), 95u);
  std::vector<int> removed;
  for (std::size_t p = 0, k = 0; p < storage.size(); ++p) {
    if (k < list.size() && list.voxels[k] == &storage[p])
      ++k;
    else
      removed.push_back(rank_at[p]);
  }
  EXPECT_EQ(removed, (std::vector<int>{99, 98, 97, 96, 94}));
}

TEST(RejectOutlierVoxels, ShortListsKeepTheirVoxels) {
  // Fewer than two voxels give no threshold position (it would be -1); below
  // 20 voxels the count is 0. 20 voxels remove one: the largest, which comes
  // first (the second largest, at the threshold, comes last).
  for (const int n : {0, 1, 2, 19, 20}) {
    std::vector<std::vector<PointCluster>> storage;
    for (int k = 0; k < n; ++k)
      storage.push_back(slab(0.001 * (k == 0 ? n : k)));
    PLANE_VOXEL_LIST list(2);
    for (const auto& clusters : storage)
      list.add(clusters);
    reject_outlier_voxels(HBA_DIMS{2, 12, 30}, std::vector<HBA_POSE>(2), list, 0.05);
    EXPECT_EQ(list.size(), static_cast<std::size_t>(n == 20 ? 19 : n)) << n << " voxels";
    if (n == 20)
      EXPECT_EQ(list.voxels[0], &storage[1]);
  }
}

TEST(HbaWindowStop, RelativeChangeFromTheSecondIteration) {
  struct Case {
    int it;
    double prev, residual;
    bool stop;
  };
  const Case cases[] = {
      {0, 0.0, 1.0, false},   // the first iteration never ends a window
      {0, 1.0, 1.0, false},   //
      {1, 1.0, 0.97, true},   // 3 % change
      {1, 1.0, 0.9, false},   // 11 %
      {1, 0.0, 0.0, false},   // 0/0
      {1, 0.5, 0.0, false},   // x/0
      {5, 2e-4, 2e-4, true},  //
      {9, 1.0, 0.1, true},    // the last of 10
      {1, std::nan(""), 1.0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hba_window_converged(c.it, c.prev, c.residual, 10), c.stop)
        << "it " << c.it << ", " << c.prev << " -> " << c.residual;
}

TEST(HbaWindowStop, TopLayerTakesTwiceTheRatioLimit) {
  HBA_LAYER layer;
  EXPECT_EQ(hba_plane_ratio_limit(layer, false), 0.1f);
  EXPECT_EQ(hba_plane_ratio_limit(layer, true), 0.2f);
  layer.eigen_ratio = 0.15;
  EXPECT_EQ(hba_plane_ratio_limit(layer, true), 0.3f);
}
