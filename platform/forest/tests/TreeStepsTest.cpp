// The single-tree steps: separation of four trees, positions of the labelled
// forest's trees, growth of a trunk stump into its tree, and the rest/tree
// split of two clouds.
#include "ql_forest_alg/ForestStep.h"
#include "ql_forest_alg/IndividualTreeAddition.h"
#include "ql_forest_alg/forestRestAndTrees.h"
#include "ql_forest_alg/treeSeperation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "ForestSceneFixture.h"

namespace {

using forest_test::Cloud;

ql_forest_alg::CloudXYZ tsXyz(const Cloud& c) {
  ql_forest_alg::CloudXYZ out;
  for (const pcl::PointXYZI& p : c) out.push_back(pcl::PointXYZ(p.x, p.y, p.z));
  return out;
}

TEST(TreeSeperation, FourTreesEightMetresApartLargestFirst) {
  Cloud all;
  // The third tree gets an extra 100 points of trunk, so it is the largest.
  const float xs[4] = {0.0f, 8.0f, 16.0f, 24.0f};
  for (int k = 0; k < 4; ++k) all += forest_test::syntheticTree(xs[k], 0.0f);
  for (int k = 0; k < 100; ++k) all.push_back(pcl::PointXYZI(16.0f, 0.0f, 0.05f + 0.05f * k, 0.0f));
  all.push_back(pcl::PointXYZI(std::nanf(""), 0.0f, 0.0f, 0.0f));
  all.push_back(pcl::PointXYZI(50.0f, 50.0f, 0.0f, 0.0f));  // a lone point: too small
  std::vector<ql_forest_alg::CloudXYZ> trees;
  ASSERT_TRUE(treeSeperation(tsXyz(all), 0.5, 100.0, trees));
  ASSERT_EQ(trees.size(), 4u);
  EXPECT_NEAR(trees[0][0].x, 16.0f, 2.6f);
  const std::size_t one = forest_test::syntheticTree(0.0f, 0.0f).size();
  EXPECT_EQ(trees[0].size(), one + 100);
  for (std::size_t k = 1; k < 4; ++k) {
    EXPECT_EQ(trees[k].size(), one);
    for (const pcl::PointXYZ& p : trees[k]) ASSERT_LT(std::abs(p.x - trees[k][0].x), 5.1f);
  }
}

TEST(ForestStepOnForest, PositionOfEachTruthTreeIsItsBase) {
  forest_test::ForestScene scene;
  ASSERT_TRUE(forest_test::loadForest(&scene));
  std::map<int, Cloud> byTree;
  for (std::size_t i = 0; i < scene.points.size(); ++i)
    if (scene.instance[i] > 0) byTree[scene.instance[i]].push_back(scene.points[i]);
  std::vector<Cloud> clouds;
  for (const forest_test::TruthTree& t : scene.trees) clouds.push_back(byTree[t.id]);
  ForestStep step;
  std::vector<std::vector<float>> positions;
  ASSERT_TRUE(step.positionTrees(clouds, 60, positions));
  step.memoryFree();
  ASSERT_EQ(positions.size(), scene.trees.size());
  for (std::size_t k = 0; k < scene.trees.size(); ++k) {
    ASSERT_EQ(positions[k].size(), 3u);
    const Eigen::Vector3d got(positions[k][0], positions[k][1], positions[k][2]);
    EXPECT_LT((got - scene.trees[k].base_out).norm(), 0.10) << "tree " << scene.trees[k].id;
  }
}

TEST(ForestStep, CloudsWithoutABandGetNoPosition) {
  Cloud low;  // 1 m tall: nothing 1.0 to 1.6 m above its lowest point but the top
  for (int k = 0; k <= 10; ++k) low.push_back(pcl::PointXYZI(0.0f, 0.0f, 0.1f * k, 0.0f));
  Cloud post;  // x, y centroid of the band 1.0-1.6 m, z the lowest point
  for (int k = 0; k <= 30; ++k) post.push_back(pcl::PointXYZI(k % 2 ? 1.0f : 3.0f, 5.0f, -2.0f + 0.1f * k, 0.0f));
  post.push_back(pcl::PointXYZI(std::nanf(""), 0.0f, -9.0f, 0.0f));
  ForestStep step;
  std::vector<std::vector<float>> positions{{9.0f}};
  EXPECT_FALSE(step.positionTrees({low, post, Cloud()}, 0, positions));
  ASSERT_EQ(positions.size(), 3u);
  EXPECT_TRUE(positions[0].empty());
  ASSERT_EQ(positions[1].size(), 3u);
  EXPECT_NEAR(positions[1][0], 2.0f, 0.15f);
  EXPECT_FLOAT_EQ(positions[1][1], 5.0f);
  EXPECT_FLOAT_EQ(positions[1][2], -2.0f);
  EXPECT_TRUE(positions[2].empty());
  EXPECT_TRUE(step.positionTrees({}, 60, positions));
  EXPECT_TRUE(positions.empty());
}

TEST(IndividualTreeAddition, StumpGrowsIntoItsTreeAndNotTheNeighbour) {
  const Cloud a = forest_test::syntheticTree(0.0f, 0.0f);
  const Cloud b = forest_test::syntheticTree(8.0f, 0.0f);
  Cloud::Ptr stump(new Cloud);
  for (const pcl::PointXYZI& p : a)
    if (p.z < 2.0f) stump->push_back(p);
  IndividualTreeAddition addition;
  addition.setBasePCLCloud(forest_test::joined(a, b));
  addition.setResolution(0.3f);
  std::vector<Cloud::Ptr> out(1);  // appended after what is there
  EXPECT_EQ(addition.executeNew2(stump, out), 1);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_TRUE(out[1]);
  std::size_t fromA = 0;
  for (const pcl::PointXYZI& p : *out[1]) {
    ASSERT_LT(p.x, 4.0f) << "a point of the other tree joined";
    ++fromA;
  }
  EXPECT_GE(fromA, static_cast<std::size_t>(0.9 * static_cast<double>(a.size())));
  EXPECT_LE(fromA, a.size());  // the stump's own base points are not repeated
}

TEST(IndividualTreeAddition, BadResolutionAndEmptyTree) {
  IndividualTreeAddition addition;
  addition.setBasePCLCloud(forest_test::syntheticTree(0.0f, 0.0f));
  Cloud::Ptr tree(new Cloud);
  tree->push_back(pcl::PointXYZI(0.2f, 0.0f, 0.05f, 0.0f));
  std::vector<Cloud::Ptr> out;
  addition.setResolution(0.0f);
  EXPECT_EQ(addition.executeNew2(tree, out), -1);
  addition.setResolution(std::nanf(""));
  EXPECT_EQ(addition.executeNew2(tree, out), -1);
  addition.setResolution(0.3f);
  Cloud::Ptr none;
  EXPECT_EQ(addition.executeNew2(none, out), 0);
  Cloud::Ptr empty(new Cloud);
  EXPECT_EQ(addition.executeNew2(empty, out), 0);
  EXPECT_TRUE(out.empty());
  // No base: the tree comes back as it is.
  IndividualTreeAddition bare;
  bare.setResolution(0.3f);
  EXPECT_EQ(bare.executeNew2(tree, out), 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->size(), 1u);
}

// Two trees, a 1 m bush and a 3-point twig in the second cloud; ground in the
// first. Trees are the big and tall clusters, largest first; the rest holds
// the first cloud, then the bush and the twig.
TEST(ForestRestAndTrees, TallClustersAreTreesTheRestIsRest) {
  Cloud ground;
  for (float x = -3.0f; x <= 11.0f; x += 0.5f) ground.push_back(pcl::PointXYZI(x, -4.0f, 0.0f, 7.0f));
  Cloud second = forest_test::syntheticTree(8.0f, 0.0f);
  for (int k = 0; k < 200; ++k) second.push_back(pcl::PointXYZI(8.0f, 0.0f, 0.02f + 0.04f * k, 1.0f));
  second += forest_test::syntheticTree(0.0f, 0.0f);
  for (int k = 0; k < 600; ++k) second.push_back(pcl::PointXYZI(4.0f + 0.1f * (k % 10), 6.0f + 0.1f * (k / 60), 0.1f * ((k / 10) % 6), 3.0f));
  for (int k = 0; k < 3; ++k) second.push_back(pcl::PointXYZI(20.0f, 0.1f * k, 3.0f * k, 4.0f));
  Cloud rest;
  std::vector<Cloud> trees;
  ASSERT_EQ(forestRestAndTrees(ground, second, rest, trees, 100), 0);
  ASSERT_EQ(trees.size(), 2u);
  const std::size_t one = forest_test::syntheticTree(0.0f, 0.0f).size();
  EXPECT_EQ(trees[0].size(), one + 200);
  EXPECT_EQ(trees[1].size(), one);
  EXPECT_NEAR(trees[0][0].x, 8.0f, 2.6f);
  ASSERT_EQ(rest.size(), ground.size() + 600 + 3);
  EXPECT_EQ(rest[0].intensity, 7.0f);
  EXPECT_EQ(rest[ground.size()].intensity, 3.0f);
  EXPECT_EQ(rest[rest.size() - 1].intensity, 4.0f);

  // Only the first cloud: all rest, no tree. Both empty: the code.
  EXPECT_EQ(forestRestAndTrees(ground, Cloud(), rest, trees, 100), 0);
  EXPECT_EQ(rest.size(), ground.size());
  EXPECT_TRUE(trees.empty());
  EXPECT_EQ(forestRestAndTrees(Cloud(), Cloud(), rest, trees, 100), ql_forest_alg::kRestBothEmpty);
  EXPECT_TRUE(rest.empty());
}

}  // namespace
