// Terrain and tree segmentation with the host's defaults on the normalised
// labelled forest: one list per truth tree holding nearly all of it, the
// terrain list nearly all the ground; and the rule on a small cloud.
#include "ql_forest_alg/segmentTerrainTrees.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "ForestSceneFixture.h"
#include "ql_forest_alg/heightNormlizedIndex.h"

namespace {

using forest_test::Cloud;
using Defaults = ql_forest_alg::SegmentTerrainTreesDefaults;

int segmentWithDefaults(const Cloud& cloud, std::vector<int>& terrain, std::vector<std::vector<int>>& trees) {
  return segmentTerrainTrees(cloud, terrain, trees, Defaults::kMinTreePoints, Defaults::kTerrainHeight_m,
                             Defaults::kMinTrunkPoints, Defaults::kSearchRadius_m, Defaults::kTrunkSliceMin_m,
                             Defaults::kTrunkSliceMax_m, Defaults::kTrunkTolerance_m, Defaults::kMaxTrunkWidth_m,
                             Defaults::kReserved);
}

TEST(SegmentTerrainTreesOnForest, OneListPerTruthTreeAndTheGroundInTheTerrain) {
  forest_test::ForestScene scene;
  ASSERT_TRUE(forest_test::loadForest(&scene));
  // Normalised as the host does it: ground first, then the rest with heights
  // not below 0.
  std::vector<std::size_t> gi, oi;
  Cloud::Ptr ground(new Cloud(forest_test::pointsWithCodes(scene, {2}, &gi)));
  Cloud::Ptr off(new Cloud(forest_test::pointsWithCodes(scene, {4, 5}, &oi)));
  std::vector<float> go, oo;
  ASSERT_EQ(heightNormlizedIndex(ground, off, go, oo, 100.0f, 0.2f), 0);
  Cloud normalised;
  std::vector<std::size_t> origin;
  for (std::size_t i = 0; i < ground->size(); ++i) {
    pcl::PointXYZI p = (*ground)[i];
    p.z += go[i];
    normalised.push_back(p);
    origin.push_back(gi[i]);
  }
  for (std::size_t i = 0; i < off->size(); ++i) {
    pcl::PointXYZI p = (*off)[i];
    p.z = std::max(0.0f, p.z + oo[i]);
    normalised.push_back(p);
    origin.push_back(oi[i]);
  }

  std::vector<int> terrain;
  std::vector<std::vector<int>> trees;
  ASSERT_EQ(segmentWithDefaults(normalised, terrain, trees), 0);
  EXPECT_EQ(trees.size(), scene.trees.size());

  std::size_t groundInTerrain = 0;
  for (int i : terrain) groundInTerrain += scene.code[origin[static_cast<std::size_t>(i)]] == 2;
  EXPECT_GE(groundInTerrain, 0.95 * static_cast<double>(ground->size()));

  std::map<int, std::size_t> truthCount;
  for (std::size_t i : oi) ++truthCount[scene.instance[i]];
  for (const auto& [id, count] : truthCount) {
    std::size_t best = 0;
    for (const std::vector<int>& list : trees) {
      std::size_t mine = 0;
      for (int i : list) mine += scene.instance[origin[static_cast<std::size_t>(i)]] == id;
      best = std::max(best, mine);
    }
    EXPECT_GE(best, 0.9 * static_cast<double>(count)) << "tree " << id << " of " << count << " points";
  }
}

// Two trunks with crowns and a low bush on flat ground (already normalised):
// the bush is too wide to seed, its points join the nearer trunk; the points
// beyond the search radius and the terrain stay out of the tree lists.
TEST(SegmentTerrainTrees, SeedsFromTrunkSliceAndNearestSeedInXY) {
  Cloud cloud = forest_test::joined(forest_test::syntheticTree(0.0f, 0.0f), forest_test::syntheticTree(8.0f, 0.0f));
  const std::size_t treePoints = cloud.size();
  for (float x = -5.0f; x <= 13.0f; x += 0.25f)
    for (float y = -5.0f; y <= 5.0f; y += 0.25f) cloud.push_back(pcl::PointXYZI(x, y, 0.0f, 0.0f));
  const std::size_t groundEnd = cloud.size();
  for (float x = 2.05f; x <= 5.0f; x += 0.1f)  // a 3 m wide hedge up to 1.5 m
    for (float z = 0.5f; z <= 1.5f; z += 0.1f) cloud.push_back(pcl::PointXYZI(x, 3.0f, z, 3.0f));
  cloud.push_back(pcl::PointXYZI(40.0f, 0.0f, 5.0f, 4.0f));  // beyond the radius of both seeds
  cloud.push_back(pcl::PointXYZI(std::nanf(""), 0.0f, 5.0f, 4.0f));

  std::vector<int> terrain;
  std::vector<std::vector<int>> trees;
  ASSERT_EQ(segmentTerrainTrees(cloud, terrain, trees, 100, 0.3f, 20, 10.0f, 1.0f, 2.0f, 0.4f, 2.0f, 0), 0);
  ASSERT_EQ(trees.size(), 2u);
  // Trunk points below 0.3 m are terrain; everything else of tree k is in list k.
  std::vector<int> side(cloud.size(), -1);
  for (std::size_t k = 0; k < 2; ++k)
    for (int i : trees[k]) side[static_cast<std::size_t>(i)] = static_cast<int>(k);
  const int first = side[0 + 13 * 20];  // a trunk point of the first tree at 2 m
  ASSERT_GE(first, 0);
  for (std::size_t i = 0; i < treePoints; ++i) {
    if (cloud[i].z < 0.3f) continue;
    const int expected = cloud[i].x < 4.0f ? first : 1 - first;
    ASSERT_EQ(side[i], expected) << "point " << i;
  }
  for (std::size_t i = groundEnd; i + 2 < cloud.size(); ++i) EXPECT_EQ(side[i], cloud[i].x < 4.0f ? first : 1 - first);
  EXPECT_EQ(side[cloud.size() - 2], -1);
  EXPECT_EQ(side[cloud.size() - 1], -1);
  std::size_t flat = 0;
  for (int i : terrain) flat += static_cast<std::size_t>(i) >= treePoints && static_cast<std::size_t>(i) < groundEnd;
  EXPECT_EQ(flat, groundEnd - treePoints);
  for (const auto& list : trees) EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
}

TEST(SegmentTerrainTrees, CodesForEmptyCloudsAndBadSettings) {
  const Cloud tree = forest_test::syntheticTree(0.0f, 0.0f);
  Cloud nan;
  nan.push_back(pcl::PointXYZI(std::nanf(""), 1.0f, 1.0f, 0.0f));
  struct Case {
    const char* what;
    const Cloud* cloud;
    float radius, sliceMin, sliceMax, tolerance, width;
    int code;
  };
  const Cloud empty;
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"empty", &empty, 10, 1, 2, 0.4f, 2, ql_forest_alg::kSegmentEmptyCloud},
      {"all NaN", &nan, 10, 1, 2, 0.4f, 2, ql_forest_alg::kSegmentEmptyCloud},
      {"radius 0", &tree, 0, 1, 2, 0.4f, 2, ql_forest_alg::kSegmentBadSettings},
      {"slice upside down", &tree, 10, 2, 1, 0.4f, 2, ql_forest_alg::kSegmentBadSettings},
      {"tolerance NaN", &tree, 10, 1, 2, std::nanf(""), 2, ql_forest_alg::kSegmentBadSettings},
      {"width infinite", &tree, 10, 1, 2, 0.4f, inf, ql_forest_alg::kSegmentBadSettings},
      {"bad settings on an empty cloud", &empty, -1, 1, 2, 0.4f, 2, ql_forest_alg::kSegmentBadSettings},
      {"good", &tree, 10, 1, 2, 0.4f, 2, 0},
  };
  for (const Case& c : cases) {
    std::vector<int> terrain{7};
    std::vector<std::vector<int>> trees{{1}};
    EXPECT_EQ(segmentTerrainTrees(*c.cloud, terrain, trees, 100, 0.3f, 20, c.radius, c.sliceMin, c.sliceMax, c.tolerance,
                                  c.width, 0),
              c.code)
        << c.what;
    EXPECT_EQ(trees.size(), c.code == 0 ? 1u : 0u) << c.what;
  }
}

}  // namespace
