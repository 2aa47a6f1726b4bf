// Canopy refinement on small clouds built to show each rule: the label-3
// test, the density clustering, the choice of the cluster, the growth bounds
// and the height band.
#include "CanopyRefinement.h"
#include "vkhost_testkit/CloudBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// A lattice of points `step` apart: nx x ny x nz from (x0, y0, z0).
void refineLattice(std::vector<CCVector3>* pts, float x0, float y0, float z0, int nx, int ny, int nz,
                   float step = 0.1f) {
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i)
        pts->emplace_back(x0 + static_cast<float>(i) * step, y0 + static_cast<float>(j) * step,
                          z0 + static_cast<float>(k) * step);
}

pcl::PointCloud<pcl::PointXYZ>::Ptr refineCentres(const std::vector<CCVector3>& pts) {
  pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
  for (const auto& p : pts)
    cloud->points.emplace_back(p.x, p.y, p.z);
  cloud->width = static_cast<std::uint32_t>(cloud->size());
  cloud->height = 1;
  return cloud;
}

// The scene of the rules: a label-3 block of 10 x 10 x 25 points (x and y
// from 0 to 0.9, z from 0.1 to 2.5), a label-2 "crown" between 10 and 12 m,
// one ground point at z = 0 (so that heights are not shifted) and probes.
struct RefineScene {
  std::vector<CCVector3> points;
  std::vector<float> labels;
  std::size_t blockBegin = 0, blockEnd = 0, crownBegin = 0, crownEnd = 0;
  std::vector<std::pair<CCVector3, float>> probes;  // probe and the label it must end with
  std::size_t probeBegin = 0;

  explicit RefineScene(float blockLabel) {
    points.emplace_back(5.0f, 5.0f, 0.0f);
    blockBegin = points.size();
    for (int k = 1; k <= 25; ++k)
      for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i)
          points.emplace_back(static_cast<float>(i) / 10.0f, static_cast<float>(j) / 10.0f,
                              static_cast<float>(k) / 10.0f);
    blockEnd = points.size();
    crownBegin = points.size();
    for (int k = 0; k < 5; ++k)
      for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i)
          points.emplace_back(5.0f + static_cast<float>(i) / 10.0f, 5.0f + static_cast<float>(j) / 10.0f,
                              10.0f + static_cast<float>(k) / 2.0f);
    crownEnd = points.size();
    labels.assign(points.size(), 2.0f);
    std::fill(labels.begin() + static_cast<long>(blockBegin), labels.begin() + static_cast<long>(blockEnd), blockLabel);
    probeBegin = points.size();
  }
  void probe(float x, float y, float z, float expected) {
    points.emplace_back(x, y, z);
    labels.push_back(2.0f);
    probes.push_back({CCVector3(x, y, z), expected});
  }
  std::unique_ptr<vkPointCloud> build() const {
    return vkhost_testkit::CloudBuilder().points(points).field("Classification", labels).build();
  }
};

std::vector<float> refineLabels(const vkPointCloud& cloud) {
  return cloud.getScalarField(cloud.getScalarFieldIndexByName("Classification"))->values();
}

// The band computed here from its definition, over the given heights.
labelalg::HeightBand refineOracleBand(const std::vector<double>& z) {
  double m = 0, top = -std::numeric_limits<double>::infinity();
  for (double v : z) {
    m += v / static_cast<double>(z.size());
    top = std::max(top, v);
  }
  double var = 0;
  for (double v : z)
    var += (v - m) * (v - m) / static_cast<double>(z.size());
  const double s = std::sqrt(var), r = (m - s) / s;
  labelalg::HeightBand band{m - (0.0 + r) * s, m + (25.0 + r) * s};
  if (band.lower <= 0.2 * top)
    band.lower = 0.2 * top;
  return band;
}

TEST(CanopyRefinement, GrowthBoundsAreStrict) {
  RefineScene scene(3.0f);
  // Kept bounds: x and y from 0 to 0.9, top 2.5 (0.8 of it is 2.0 exactly).
  scene.probe(0.0f, 0.45f, 1.0f, 2.0f);     // on the lower x bound
  scene.probe(0.9f, 0.45f, 1.0f, 2.0f);     // on the upper x bound
  scene.probe(0.45f, 0.0f, 1.0f, 2.0f);     // on the lower y bound
  scene.probe(0.45f, 0.9f, 1.0f, 2.0f);     // on the upper y bound
  scene.probe(0.45f, 0.45f, 2.0f, 2.0f);    // at 0.8 of the top
  scene.probe(0.45f, 0.45f, 1.999f, 3.0f);  // just below it
  scene.probe(0.001f, 0.899f, 0.5f, 3.0f);  // just inside both bounds
  scene.probe(0.45f, 1.2f, 1.0f, 2.0f);     // outside in y
  auto cloud = scene.build();
  ASSERT_TRUE(labelalg::refineCanopy(cloud.get()));
  const std::vector<float> labels = refineLabels(*cloud);
  for (std::size_t i = scene.blockBegin; i < scene.blockEnd; ++i)
    ASSERT_EQ(3.0f, labels[i]) << "block point " << i;
  for (std::size_t i = scene.crownBegin; i < scene.crownEnd; ++i)
    ASSERT_EQ(3.0f, labels[i]) << "crown point " << i << " lies in the band";
  EXPECT_EQ(2.0f, labels[0]) << "ground below the band";
  for (std::size_t p = 0; p < scene.probes.size(); ++p) {
    const CCVector3& q = scene.probes[p].first;
    EXPECT_EQ(scene.probes[p].second, labels[scene.probeBegin + p]) << q.x << " " << q.y << " " << q.z;
  }
}

TEST(CanopyRefinement, LabelThreeIsTheTruncatedValue) {
  struct Case {
    float stored;
    bool clustered;  // the block is taken as the trunk cluster
  };
  const std::vector<Case> cases = {{3.0f, true}, {3.7f, true}, {3.999f, true}, {2.999f, false}, {4.0f, false}, {-3.5f, false}, {std::numeric_limits<float>::quiet_NaN(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    RefineScene scene(c.stored);
    auto cloud = scene.build();
    ASSERT_TRUE(labelalg::refineCanopy(cloud.get()));
    const std::vector<float> labels = refineLabels(*cloud);
    if (c.clustered) {
      for (std::size_t i = scene.blockBegin; i < scene.blockEnd; ++i)
        ASSERT_EQ(3.0f, labels[i]) << i;
      continue;
    }
    // No label-3 point: only the band of the whole cloud gets 3.
    std::vector<double> z;
    for (const auto& p : scene.points)
      z.push_back(p.z);
    const labelalg::HeightBand band = refineOracleBand(z);
    std::size_t threes = 0;
    for (std::size_t i = 0; i < scene.points.size(); ++i) {
      const float expected = scene.points[i].z >= band.lower && scene.points[i].z <= band.upper ? 3.0f : 2.0f;
      ASSERT_EQ(expected, labels[i]) << "point " << i << " z " << scene.points[i].z;
      threes += labels[i] == 3.0f;
    }
    EXPECT_EQ(scene.crownEnd - scene.crownBegin, threes) << "the crown, and nothing of the block";
  }
}

TEST(CanopyRefinement, HeightBandIsSigmaToTwoMeansPlus24Sigma) {
  struct Case {
    std::vector<double> z;
  };
  const std::vector<Case> cases = {
      {{0, 1, 2}},                     // s above 0.2 of the top
      {{0, 0, 0, 0, 0, 0, 0, 0, 10}},  // s below it: floor 2
      {{1, 1.5, 2, 8, 9, 10, 11, 12}},
  };
  for (const Case& c : cases) {
    const labelalg::HeightBand got = labelalg::canopyHeightBand(c.z);
    const labelalg::HeightBand want = refineOracleBand(c.z);
    EXPECT_NEAR(want.lower, got.lower, 1e-9);
    EXPECT_NEAR(want.upper, got.upper, 1e-9);
  }
  // All heights equal: s is 0, where the quotient form has no value.
  const labelalg::HeightBand flat = labelalg::canopyHeightBand({2.0, 2.0, 2.0});
  EXPECT_DOUBLE_EQ(0.4, flat.lower);
  EXPECT_DOUBLE_EQ(4.0, flat.upper);
}

TEST(CanopyRefinement, DensityClustersShareBorderPoints) {
  std::vector<CCVector3> pts;
  refineLattice(&pts, 0.0f, 0.0f, 0.0f, 5, 5, 5);  // cluster A: 125 points
  refineLattice(&pts, 0.9f, 0.0f, 0.0f, 5, 5, 5);  // cluster B, 0.5 m further
  // 0.25 m from a face of each: 9 neighbours in each plus itself, no core.
  pts.emplace_back(0.65f, 0.2f, 0.2f);
  refineLattice(&pts, 5.0f, 5.0f, 5.0f, 2, 3, 3);  // 18 points: no core anywhere
  const auto clusters = labelalg::densityClusters(refineCentres(pts), 0.3f, 20);
  ASSERT_EQ(2u, clusters.size());
  const int border = 250;
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(126u, clusters[c].size());
    EXPECT_EQ(c == 0 ? 0 : 125, *std::min_element(clusters[c].begin(), clusters[c].end())) << "found in index order";
    EXPECT_NE(clusters[c].end(), std::find(clusters[c].begin(), clusters[c].end(), border));
    std::vector<int> sorted = clusters[c];
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end())) << "each point once";
  }
  // A group of 19 within the radius of each other is noise; 20 make a cluster.
  for (int count : {19, 20}) {
    std::vector<CCVector3> tight;
    for (int i = 0; i < count; ++i)
      tight.emplace_back(0.005f * static_cast<float>(i), 0.0f, 0.0f);
    EXPECT_EQ(count == 20 ? 1u : 0u, labelalg::densityClusters(refineCentres(tight), 0.3f, 20).size()) << count;
  }
}

TEST(CanopyRefinement, SmallestClusterIsChosenOnlyWhenItIsLow) {
  // Centres: cluster 0 (first found) large, cluster 1 small at a given height.
  struct Case {
    float smallBottom, smallTop;
    int chosen;
  };
  const std::vector<Case> cases = {
      {0.5f, 4.9f, 1}, {1.99f, 3.0f, 1}, {2.0f, 3.0f, 0}, {2.5f, 3.0f, 0}, {0.5f, 5.0f, 0}, {0.5f, 7.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.smallBottom) + " " + std::to_string(c.smallTop));
    pcl::PointCloud<pcl::PointXYZ> centres;
    std::vector<std::vector<int>> clusters(2);
    for (int i = 0; i < 30; ++i) {
      centres.points.emplace_back(0.0f, 0.0f, 0.1f * static_cast<float>(i));
      clusters[0].push_back(i);
    }
    centres.points.emplace_back(3.0f, 0.0f, c.smallBottom);
    centres.points.emplace_back(3.0f, 0.0f, c.smallTop);
    clusters[1] = {30, 31};
    EXPECT_EQ(c.chosen, labelalg::chooseTrunkCluster(clusters, centres));
  }
  EXPECT_EQ(-1, labelalg::chooseTrunkCluster({}, pcl::PointCloud<pcl::PointXYZ>()));
}

TEST(CanopyRefinement, LowSmallClusterWinsOverTheLargeOne) {
  // Two label-3 blocks: a large one 3 m high and a small low one; the small
  // one is the trunk, the large one falls below the band.
  std::vector<CCVector3> pts{CCVector3(8.0f, 8.0f, 0.0f)};
  refineLattice(&pts, 0.0f, 0.0f, 0.1f, 10, 10, 30);
  const std::size_t smallBegin = pts.size();
  // Two points per voxel edge, so that its voxels form a regular block.
  refineLattice(&pts, 3.0f, 3.0f, 0.5f, 10, 10, 10, 0.05f);
  const std::size_t crownBegin = pts.size();
  refineLattice(&pts, 5.0f, 5.0f, 10.0f, 10, 10, 5);
  std::vector<float> labels(pts.size(), 3.0f);
  labels[0] = 2.0f;
  std::fill(labels.begin() + static_cast<long>(crownBegin), labels.end(), 2.0f);
  auto cloud = vkhost_testkit::CloudBuilder().points(pts).field("Classification", labels).build();
  ASSERT_TRUE(labelalg::refineCanopy(cloud.get()));
  const std::vector<float> out = refineLabels(*cloud);
  for (std::size_t i = 1; i < smallBegin; ++i)
    ASSERT_EQ(2.0f, out[i]) << "large block point " << i;
  for (std::size_t i = smallBegin; i < crownBegin; ++i)
    ASSERT_EQ(3.0f, out[i]) << "small block point " << i;
  for (std::size_t i = crownBegin; i < pts.size(); ++i)
    ASSERT_EQ(3.0f, out[i]) << "crown point " << i;
}

TEST(CanopyRefinement, WithoutTheFieldNothingIsWritten) {
  auto cloud = vkhost_testkit::CloudBuilder().point(0, 0, 0).point(0, 0, 1).build();
  EXPECT_FALSE(labelalg::refineCanopy(cloud.get()));
  EXPECT_EQ(-1, cloud->getScalarFieldIndexByName("Classification"));
  EXPECT_FALSE(labelalg::refineCanopy(nullptr));
}

}  // namespace
