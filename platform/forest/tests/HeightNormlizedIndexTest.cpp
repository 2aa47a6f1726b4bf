// Height normalisation on the labelled forest: ground points end at height 0,
// tree heights match the terrain of the truth's formula (numpy), and the
// failure codes for no ground, a hole wider than the search radius and a bad
// cell size.
#include "ql_forest_alg/heightNormlizedIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "ForestSceneFixture.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"

namespace {

using forest_test::Cloud;

TEST(HeightNormlizedIndexOnForest, GroundEndsAtZeroAndTreesAboveTheTrueTerrain) {
  forest_test::ForestScene scene;
  ASSERT_TRUE(forest_test::loadForest(&scene));
  Cloud::Ptr ground(new Cloud(forest_test::pointsWithCodes(scene, {2})));
  Cloud::Ptr trees(new Cloud(forest_test::pointsWithCodes(scene, {4, 5})));
  std::vector<float> groundOff, treeOff;
  ASSERT_EQ(heightNormlizedIndex(ground, trees, groundOff, treeOff, 100.0f, 0.2f), 0);
  ASSERT_EQ(groundOff.size(), ground->size());
  ASSERT_EQ(treeOff.size(), trees->size());

  std::vector<float> heights(ground->size());
  for (std::size_t i = 0; i < ground->size(); ++i) heights[i] = std::abs((*ground)[i].z + groundOff[i]);
  std::sort(heights.begin(), heights.end());
  const float p99 = heights[heights.size() * 99 / 100];
  const float median = heights[heights.size() / 2];
  EXPECT_LE(p99, 0.03f) << "median " << median;

  // The oracle rebuilds z - terrain(x, y) from the waves of the truth.
  test_support::TempDir dir("hni");
  const std::string rows = dir.file("trees.f64");
  {
    std::ofstream out(rows, std::ios::binary);
    for (std::size_t i = 0; i < trees->size(); ++i) {
      const double r[4] = {(*trees)[i].x, (*trees)[i].y, (*trees)[i].z, treeOff[i]};
      out.write(reinterpret_cast<const char*>(r), sizeof r);
    }
  }
  const ql_test::CommandResult oracle =
      ql_test::runPython(forest_test::testsDir() / "height_oracle.py", {scene.truth_path.string(), rows, "0.05"});
  EXPECT_EQ(oracle.exitCode, 0) << oracle.out << oracle.err;
  std::cout << "ground |height| median " << median << " m, p99 " << p99 << " m; trees: " << oracle.out;
}

TEST(HeightNormlizedIndexOnForest, FailureCodes) {
  forest_test::ForestScene scene;
  ASSERT_TRUE(forest_test::loadForest(&scene));
  Cloud::Ptr ground(new Cloud(forest_test::pointsWithCodes(scene, {2})));
  Cloud::Ptr trees(new Cloud(forest_test::pointsWithCodes(scene, {4, 5})));

  // A 10 m hole (radius 5 m about the plot centre): its ground points become
  // off-ground points that have no ground within 0.5 m, though within 100 m.
  Cloud::Ptr holed(new Cloud), inHole(new Cloud);
  for (const pcl::PointXYZI& p : *ground) (std::hypot(p.x, p.y) < 5.0f ? *inHole : *holed).push_back(p);
  ASSERT_GT(inHole->size(), 1000u);

  struct Case {
    const char* what;
    Cloud::Ptr ground, offGround;
    float p1, p2;
    int code;
  };
  const Case cases[] = {
      {"empty ground", Cloud::Ptr(new Cloud), trees, 100.0f, 0.2f, -1},
      {"null ground", nullptr, trees, 100.0f, 0.2f, -1},
      {"hole wider than the radius", holed, inHole, 0.5f, 0.2f, -2},
      {"hole within the radius", holed, inHole, 100.0f, 0.2f, 0},
      {"cell size 0", ground, trees, 100.0f, 0.0f, -3},
      {"radius 0", ground, trees, 0.0f, 0.2f, -3},
      {"negative cell size", ground, trees, 100.0f, -0.2f, -3},
      {"NaN radius", ground, trees, std::nanf(""), 0.2f, -3},
  };
  for (const Case& c : cases) {
    std::vector<float> a{1.0f}, b{2.0f};
    EXPECT_EQ(heightNormlizedIndex(c.ground, c.offGround, a, b, c.p1, c.p2), c.code) << c.what;
    if (c.code != 0) {
      EXPECT_TRUE(a.empty() && b.empty()) << c.what;
    } else {
      EXPECT_EQ(a.size(), c.ground->size()) << c.what;
      EXPECT_EQ(b.size(), c.offGround->size()) << c.what;
    }
  }
}

// The rule by hand: cells of 1 m (counted from the first ground point) keep
// their lowest point; a query between two cell points takes their
// inverse-distance mean, one on a cell point its z.
TEST(HeightNormlizedIndex, InverseDistanceMeanOfTheLowestCellPoints) {
  Cloud::Ptr ground(new Cloud);
  ground->push_back(pcl::PointXYZI(0.5f, 0.5f, 1.0f, 0.0f));
  ground->push_back(pcl::PointXYZI(0.6f, 0.6f, 1.5f, 0.0f));  // same cell, higher: ignored
  ground->push_back(pcl::PointXYZI(3.5f, 0.5f, 2.0f, 0.0f));
  Cloud::Ptr off(new Cloud);
  off->push_back(pcl::PointXYZI(1.5f, 0.5f, 9.0f, 0.0f));  // 1 m and 2 m away: (1/1 * 1 + 1/2 * 2) / 1.5
  off->push_back(pcl::PointXYZI(3.5f, 0.5f, 7.0f, 0.0f));  // on a cell point
  off->push_back(pcl::PointXYZI(std::nanf(""), 0.5f, 7.0f, 0.0f));
  std::vector<float> g, o;
  ASSERT_EQ(heightNormlizedIndex(ground, off, g, o, 10.0f, 1.0f), 0);
  ASSERT_EQ(g.size(), 3u);
  ASSERT_EQ(o.size(), 3u);
  EXPECT_FLOAT_EQ(g[0], -1.0f);
  EXPECT_NEAR(o[0], -(1.0f + 1.0f) / 1.5f, 1e-5f);
  EXPECT_FLOAT_EQ(o[1], -2.0f);
  EXPECT_EQ(o[2], 0.0f);  // no height for a non-finite point: left as it is
  // (1.5, 0.5) is 1 m from its nearest cell point.
  EXPECT_EQ(heightNormlizedIndex(ground, off, g, o, 0.5f, 1.0f), -2);
}

}  // namespace
