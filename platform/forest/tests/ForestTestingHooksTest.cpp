// Test hooks: forced results come back verbatim, one per call in the order
// they were forced, and reset() lets the entries compute again.
#include "ql_forest_alg/ForestStep.h"
#include "ql_forest_alg/ForestTesting.h"
#include "ql_forest_alg/IndividualTreeAddition.h"
#include "ql_forest_alg/forestClassGroundAndVege.h"
#include "ql_forest_alg/forestRestAndTrees.h"
#include "ql_forest_alg/heightNormlizedIndex.h"
#include "ql_forest_alg/segmentTerrainTrees.h"
#include "ql_forest_alg/treeSeperation.h"

#include <gtest/gtest.h>

#include "ForestSceneFixture.h"

namespace {

using forest_test::Cloud;
namespace hooks = ql_forest_alg::testing;

// TearDown also runs after a failed ASSERT, so scripts a test leaves unused cannot reach the next
// one.
class ForestTestingHooks : public ::testing::Test {
 protected:
  void TearDown() override { hooks::reset(); }
  const Cloud tree_ = forest_test::syntheticTree(0.0f, 0.0f);
};

// Points on the x axis whose intensity repeats x, so a test can recognise a point by its
// intensity.
Cloud hkCloud(std::initializer_list<float> xs) {
  Cloud c;
  for (float x : xs) c.push_back(pcl::PointXYZI(x, 0.0f, 0.0f, x));
  return c;
}

// Both scripts are queued before the first call, so the differing codes and lists prove the order
// in which they are served.
TEST_F(ForestTestingHooks, ForcedCodeAndScriptedListsComeBackVerbatimThenResetRestores) {
  // Code 3 passed through with lists, then an empty second tree list.
  hooks::forceSegmentTerrainTrees({3, {4, 5}, {{1, 2}, {}}});
  hooks::forceSegmentTerrainTrees({0, {}, {{6}, {}}});
  std::vector<int> terrain;
  std::vector<std::vector<int>> trees;
  // These settings also suit a real computation: the trunk has 10 rings of 13 points between 1 and
  // 2 m, so 130 points against the 20 required, and is 0.4 m wide against the 2 m allowed.
  auto segment = [&] { return segmentTerrainTrees(tree_, terrain, trees, 100, 0.3f, 20, 10.0f, 1.0f, 2.0f, 0.4f, 2.0f, 0); };
  EXPECT_EQ(segment(), 3);
  EXPECT_EQ(terrain, (std::vector<int>{4, 5}));
  EXPECT_EQ(trees, (std::vector<std::vector<int>>{{1, 2}, {}}));
  EXPECT_EQ(segment(), 0);
  EXPECT_EQ(trees, (std::vector<std::vector<int>>{{6}, {}}));
  EXPECT_EQ(segment(), 0);  // queue used up: computed again
  // The computed result holds one list where the last script held two, so it cannot be a leftover.
  EXPECT_EQ(trees.size(), 1u);

  hooks::forceHeightNormlizedIndex({3, {0.5f}, {}});
  // Without this reset the next call would return the forced 3 and one offset instead of 0 and
  // two.
  hooks::reset();
  Cloud::Ptr ground(new Cloud(hkCloud({0.0f, 1.0f})));
  std::vector<float> g, o;
  EXPECT_EQ(heightNormlizedIndex(ground, nullptr, g, o, 10.0f, 0.2f), 0);  // reset dropped the forced code
  EXPECT_EQ(g.size(), 2u);
  hooks::forceHeightNormlizedIndex({3, {0.5f}, {}});
  EXPECT_EQ(heightNormlizedIndex(ground, nullptr, g, o, 10.0f, 0.2f), 3);
  EXPECT_EQ(g, std::vector<float>{0.5f});
  EXPECT_TRUE(o.empty());
}

// Scripts here carry values the real entries would not give for the same input, so a match can
// only come from the script.
TEST_F(ForestTestingHooks, EveryEntryTakesItsScript) {
  // Trees with an empty rest cloud.
  hooks::forceForestRestAndTrees({0, Cloud(), {hkCloud({1.0f}), hkCloud({2.0f, 3.0f})}});
  // Starts with a point so that the empty rest cloud below shows the output was overwritten, not
  // just left untouched.
  Cloud rest = hkCloud({9.0f});
  std::vector<Cloud> trees;
  EXPECT_EQ(forestRestAndTrees(tree_, tree_, rest, trees, 100), 0);
  EXPECT_TRUE(rest.empty());
  ASSERT_EQ(trees.size(), 2u);
  EXPECT_EQ(trees[1][1].intensity, 3.0f);
  hooks::forceForestRestAndTrees({3, {}, {}});
  EXPECT_EQ(forestRestAndTrees(tree_, tree_, rest, trees, 100), 3);

  // A forced false keeps its clouds: the failure result does not clear the scripted ground point.
  hooks::forceForestClassGroundAndVege({false, hkCloud({1.0f}), Cloud()});
  Cloud ground, vege;
  EXPECT_FALSE(forestClassGroundAndVege(tree_, ground, vege));
  EXPECT_EQ(ground.size(), 1u);
  EXPECT_TRUE(vege.empty());

  ql_forest_alg::CloudXYZ one;
  one.push_back(pcl::PointXYZ(1.0f, 2.0f, 3.0f));
  hooks::forceTreeSeperation({true, {one, one, one, one}});
  std::vector<ql_forest_alg::CloudXYZ> parts;
  EXPECT_TRUE(treeSeperation(ql_forest_alg::CloudXYZ(), 0.0, 0.0, parts));  // bad input, yet the script wins
  EXPECT_EQ(parts.size(), 4u);

  // Here too the positions arrive along with the forced false.
  hooks::forcePositionTrees({false, {{1.0f, 2.0f}}});
  ForestStep step;
  std::vector<std::vector<float>> positions;
  EXPECT_FALSE(step.positionTrees({tree_}, 60, positions));
  EXPECT_EQ(positions, (std::vector<std::vector<float>>{{1.0f, 2.0f}}));

  // Code 7 beside two clouds shows that the return value is taken from the script and not counted
  // from the output list.
  hooks::forceExecuteNew2({7, {hkCloud({1.0f}), hkCloud({})}});
  IndividualTreeAddition addition;
  // The input stays null, and neither base cloud nor resolution is set, because the script is
  // expected to answer before they matter.
  Cloud::Ptr none;
  std::vector<Cloud::Ptr> out;
  EXPECT_EQ(addition.executeNew2(none, out), 7);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]->size(), 1u);
  EXPECT_TRUE(out[1]->empty());
}

}  // namespace
