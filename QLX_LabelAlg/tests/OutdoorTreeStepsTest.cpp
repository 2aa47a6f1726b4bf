// The tree step's operations on hand-made clouds: the seed band, the order in
// which a seed enters with its neighbours, the histogram's last bin, the
// grouping of the counts, the grow and away searches, and the exact sources
// of points beyond 2^24.
#include "OutdoorTreeSteps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using labelalg::TreeCloud;
using labelalg::TreeSources;

pcl::PointXYZI stepsPoint(float x, float y, float z, float intensity) {
  pcl::PointXYZI p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.intensity = intensity;
  return p;
}

// `count` points within 2 cm of (x, 0, 0), every one within the seed radius
// of all the others, each named by the next intensity.
void stepsTightCluster(TreeCloud& cloud, float x, int count) {
  for (int i = 0; i < count; ++i)
    cloud.push_back(stepsPoint(x + 0.0001f * static_cast<float>(i), 0.0f, 0.0f, static_cast<float>(cloud.size())));
}

std::vector<float> stepsIntensities(const TreeCloud& cloud) {
  std::vector<float> values;
  for (const auto& p : cloud)
    values.push_back(p.intensity);
  return values;
}

TEST(OutdoorTreeSteps, SeedBandEndsAtPeakPlus15) {
  // 130 clusters of 5 points make the peak 5 (the two probes move the
  // weighted mean by less than one bin). The 20-point cluster (peak + 15)
  // seeds, the 21-point cluster (peak + 16) does not.
  TreeCloud::Ptr input(new TreeCloud);
  for (int c = 0; c < 130; ++c)
    stepsTightCluster(*input, 100.0f * static_cast<float>(c), 5);
  const std::size_t probe20 = input->size();
  stepsTightCluster(*input, -1000.0f, 20);
  const std::size_t probe21 = input->size();
  stepsTightCluster(*input, -2000.0f, 21);

  TreeCloud seeds;
  testing::internal::CaptureStdout();
  labelalg::selectDensitySeeds(seeds, input, 3.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "> centor 0 is 5\n\r> centor 1 is 0\n\r");

  // Every 5-point and 20-point member enters with its whole cluster.
  EXPECT_EQ(seeds.size(), 130u * 5u * 6u + 20u * 21u);
  EXPECT_EQ(seeds.width, seeds.size());
  EXPECT_EQ(seeds.height, 1u);
  std::size_t from20 = 0, from21 = 0;
  for (const auto& p : seeds) {
    const auto source = static_cast<std::size_t>(p.intensity);
    from20 += source >= probe20 && source < probe21;
    from21 += source >= probe21;
  }
  EXPECT_EQ(from20, 20u * 21u);
  EXPECT_EQ(from21, 0u);
}

TEST(OutdoorTreeSteps, SeedEntersItselfThenItsNeighboursNearestFirst) {
  // p, a 0.1 m and b 0.3 m away: one cloud, peak 3, every point a seed.
  TreeCloud::Ptr input(new TreeCloud);
  input->push_back(stepsPoint(0.0f, 0.0f, 0.0f, 10.0f));  // p
  input->push_back(stepsPoint(0.3f, 0.0f, 0.0f, 12.0f));  // b
  input->push_back(stepsPoint(0.1f, 0.0f, 0.0f, 11.0f));  // a
  TreeCloud seeds;
  TreeSources sources;
  testing::internal::CaptureStdout();
  labelalg::selectDensitySeeds(seeds, input, 3.0f, nullptr, &sources);
  testing::internal::GetCapturedStdout();
  const std::vector<float> expected = {10, 10, 11, 12, 12, 12, 11, 10, 11, 11, 10, 12};
  EXPECT_EQ(stepsIntensities(seeds), expected);
  EXPECT_EQ(sources, TreeSources({10, 10, 11, 12, 12, 12, 11, 10, 11, 11, 10, 12}));
}

TEST(OutdoorTreeSteps, CountsOf300OrMoreGoInTheLastBin) {
  // 310 points within the radius of each other: bin 299, so the peak is 299
  // and 310 lies in [299, 314]. Counts that were dropped instead would
  // leave the peak at 0 and no seed.
  TreeCloud::Ptr input(new TreeCloud);
  stepsTightCluster(*input, 0.0f, 310);
  TreeCloud seeds;
  testing::internal::CaptureStdout();
  labelalg::selectDensitySeeds(seeds, input, 3.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "> centor 0 is 0\n\r> centor 1 is 299\n\r");
  EXPECT_EQ(seeds.size(), 310u * 311u);
}

TEST(OutdoorTreeSteps, GroupingSplitsTwoHumps) {
  // Pass 1 puts both humps with the centre started at 100 (mean 25, the
  // other centre empty at 0); pass 2 splits them at 12.5 and they stay.
  std::vector<int> histogram(300, 0);
  histogram[10] = 100;
  histogram[40] = 100;
  const std::vector<Centor_info> centres = labelalg::groupCountHistogram(histogram, 2);
  ASSERT_EQ(centres.size(), 2u);
  EXPECT_EQ(centres[0].index, 40);
  EXPECT_EQ(centres[0].count, 100.0f);
  EXPECT_EQ(centres[1].index, 10);
  EXPECT_EQ(centres[1].count, 100.0f);
}

TEST(OutdoorTreeSteps, GrowAndAwaySearches) {
  TreeCloud::Ptr input(new TreeCloud);
  input->push_back(stepsPoint(0.0f, 0.0f, 0.0f, 0.0f));
  input->push_back(stepsPoint(1.0f, 0.0f, 0.0f, 1.0f));
  input->push_back(stepsPoint(5.0f, 0.0f, 0.0f, 2.0f));
  input->push_back(stepsPoint(0.005f, 0.0f, 0.0f, 3.0f));
  TreeCloud::Ptr seeds(new TreeCloud);
  seeds->push_back(stepsPoint(0.0f, 0.0f, 0.0f, 0.0f));
  seeds->push_back(stepsPoint(0.0f, 0.0f, 0.0f, 0.0f));
  TreeCloud::Ptr empty(new TreeCloud);

  struct Case {
    std::string what;
    TreeCloud::Ptr seeds;
    float radius;
    int minimum;
    std::vector<float> grown;
    std::vector<float> away;
  };
  const std::vector<Case> cases = {
      // At 1.01 m the point 1 m away grows; away at 1.01 only the far one.
      {"grow radius", seeds, 1.01f, 1, {0, 1, 3}, {2}},
      // Duplicated seeds count twice.
      {"two seeds needed", seeds, 1.01f, 2, {0, 1, 3}, {2}},
      {"three seeds needed", seeds, 1.01f, 3, {}, {2}},
      {"at 0.01", seeds, 0.01f, 1, {0, 3}, {1, 2}},
      // Nothing to search in: nothing grows, everything is away.
      {"no seeds", empty, 1.01f, 1, {}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    TreeCloud grown, away;
    labelalg::growFromSeeds(grown, input, c.seeds, c.radius, c.minimum);
    labelalg::extractPointsAwayFrom(away, input, c.seeds, c.radius);
    EXPECT_EQ(stepsIntensities(grown), c.grown) << c.what;
    EXPECT_EQ(stepsIntensities(away), c.away) << c.what;
    EXPECT_FALSE(grown.is_dense) << c.what;
    EXPECT_EQ(grown.width, grown.size()) << c.what;
    EXPECT_GE(away.points.capacity(), labelalg::kAwayReserve) << c.what;
  }
}

TEST(OutdoorTreeSteps, VoxelSeedCarriesTheMeanOfItsSources) {
  // Sources 4 and 9 in one 1 m voxel: one mean point of intensity 6.5, a
  // seed (entered twice) that names point 6; both sources grow from it.
  TreeCloud::Ptr input(new TreeCloud);
  input->push_back(stepsPoint(0.2f, 0.2f, 0.2f, 4.0f));
  input->push_back(stepsPoint(0.6f, 0.6f, 0.6f, 9.0f));
  TreeCloud trees;
  TreeSources sources;
  testing::internal::CaptureStdout();
  labelalg::extractTreeCloud(trees, input, 1.0f, 1.0f, 1.0f, 3.0f, 1.01f, 1, nullptr, &sources);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(stepsIntensities(trees), std::vector<float>({4.0f, 9.0f, 6.5f, 6.5f}));
  EXPECT_EQ(sources, TreeSources({4, 9, 6, 6}));
}

TEST(OutdoorTreeSteps, SourcesBeyond2To24StayExact) {
  // 2^24 + 1, 2^24 + 3 and 2^24 + 7 are no floats: as intensities they read
  // as 2^24, 2^24 + 4 and 2^24 + 8. The source lists keep them; a voxel mean
  // keeps the truncated mean of its intensities.
  const std::uint64_t big = (std::uint64_t{1} << 24) + 1;
  TreeCloud::Ptr input(new TreeCloud);
  const TreeSources inputSources = {big, big + 2, 7, big + 6};
  input->push_back(stepsPoint(0.1f, 0.1f, 0.1f, static_cast<float>(big)));
  input->push_back(stepsPoint(0.3f, 0.1f, 0.1f, static_cast<float>(big + 2)));
  input->push_back(stepsPoint(0.5f, 0.1f, 0.1f, 7.0f));
  input->push_back(stepsPoint(40.0f, 0.1f, 0.1f, static_cast<float>(big + 6)));
  ASSERT_NE(static_cast<std::uint64_t>(input->points[0].intensity), big);

  TreeCloud trees;
  TreeSources treeSources;
  testing::internal::CaptureStdout();
  labelalg::extractTreeCloud(trees, input, 1.0f, 1.0f, 1.0f, 3.0f, 1.01f, 1, &inputSources, &treeSources);
  testing::internal::GetCapturedStdout();
  // One voxel of the three near points (mean intensity (2^24 + 2^24 + 4 +
  // 7) / 3 in float) and the far point alone (2^24 + 8): both count 1,
  // peak 1, both seeds, each entered twice.
  ASSERT_EQ(trees.size(), 4u + 4u);
  const std::uint64_t mean = labelalg::sourceOfIntensity(trees[4].intensity);
  EXPECT_EQ(treeSources, TreeSources({big, big + 2, 7, big + 6, mean, mean, big + 7, big + 7}));
  EXPECT_EQ(trees.height, 1u);

  TreeCloud::Ptr treeCloud(new TreeCloud(trees));
  TreeCloud::Ptr moreInput(new TreeCloud(*input));
  moreInput->push_back(stepsPoint(80.0f, 0.0f, 0.0f, static_cast<float>(big + 8)));
  TreeSources moreSources = inputSources;
  moreSources.push_back(big + 8);
  TreeCloud away;
  TreeSources awaySources;
  labelalg::extractPointsAwayFrom(away, moreInput, treeCloud, 0.01f, &moreSources, &awaySources);
  EXPECT_EQ(awaySources, TreeSources({big + 8}));

  TreeCloud grown;
  TreeSources grownSources;
  labelalg::growFromSeeds(grown, moreInput, treeCloud, 1.01f, 1, &moreSources, &grownSources);
  EXPECT_EQ(grownSources, TreeSources({big, big + 2, 7, big + 6}));
}

}  // namespace
