// Every entry on empty, all-NaN and single-point input answers with its
// documented code and never crashes (run under scripts/sanitize.sh address).
#include "ql_forest_alg/ForestStep.h"
#include "ql_forest_alg/IndividualTreeAddition.h"
#include "ql_forest_alg/forestClassGroundAndVege.h"
#include "ql_forest_alg/forestRestAndTrees.h"
#include "ql_forest_alg/heightNormlizedIndex.h"
#include "ql_forest_alg/segmentTerrainTrees.h"
#include "ql_forest_alg/treeSeperation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ql_forest_alg/ForestTypes.h"

namespace {

using EdgeCloud = ql_forest_alg::CloudXYZI;

struct EdgeInput {
  std::string name;
  EdgeCloud cloud;
  bool usable;  // holds a finite point
};

std::vector<EdgeInput> edgeInputs() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EdgeCloud allNan, single, mixed;
  for (int i = 0; i < 5; ++i) allNan.push_back(pcl::PointXYZI(nan, i == 2 ? inf : nan, 1.0f, 0.0f));
  single.push_back(pcl::PointXYZI(1.0f, 2.0f, 3.0f, 4.0f));
  mixed = allNan;
  mixed.push_back(pcl::PointXYZI(1.0f, 2.0f, 3.0f, 4.0f));
  return {{"empty", EdgeCloud(), false}, {"all NaN", allNan, false}, {"single point", single, true}, {"NaN and one point", mixed, true}};
}

ql_forest_alg::CloudXYZ edgeXyz(const EdgeCloud& c) {
  ql_forest_alg::CloudXYZ out;
  for (const pcl::PointXYZI& p : c) out.push_back(pcl::PointXYZ(p.x, p.y, p.z));
  return out;
}

TEST(ForestEdgeInput, EveryEntryAnswersWithItsCode) {
  for (const EdgeInput& in : edgeInputs()) {
    SCOPED_TRACE(in.name);
    const std::size_t n = in.cloud.size();
    EdgeCloud::Ptr cloud(new EdgeCloud(in.cloud));
    std::vector<float> a, b;
    EXPECT_EQ(heightNormlizedIndex(cloud, cloud, a, b, 100.0f, 0.2f), in.usable ? 0 : -1);
    EXPECT_EQ(a.size(), in.usable ? n : 0u);
    EXPECT_EQ(b.size(), in.usable ? n : 0u);
    if (in.usable) EXPECT_EQ(a.back(), -3.0f);  // the single finite point is its own ground

    std::vector<int> terrain;
    std::vector<std::vector<int>> trees;
    EXPECT_EQ(segmentTerrainTrees(in.cloud, terrain, trees, 1, 0.3f, 1, 10.0f, 1.0f, 2.0f, 0.4f, 2.0f, 0),
              in.usable ? 0 : ql_forest_alg::kSegmentEmptyCloud);
    EXPECT_TRUE(trees.empty());  // the point at 3 m is above the slice: no seed

    EdgeCloud ground, vege;
    EXPECT_EQ(forestClassGroundAndVege(in.cloud, ground, vege), in.usable);
    EXPECT_EQ(ground.size(), in.usable ? 1u : 0u);
    EXPECT_TRUE(vege.empty());

    EdgeCloud rest;
    std::vector<EdgeCloud> treeClouds;
    EXPECT_EQ(forestRestAndTrees(in.cloud, in.cloud, rest, treeClouds, 1), n == 0 ? ql_forest_alg::kRestBothEmpty : 0);
    EXPECT_EQ(rest.size(), in.usable ? 2u : 0u);
    EXPECT_TRUE(treeClouds.empty());
    EXPECT_EQ(forestRestAndTrees(EdgeCloud(), in.cloud, rest, treeClouds, 0), n == 0 ? ql_forest_alg::kRestBothEmpty : 0);

    std::vector<ql_forest_alg::CloudXYZ> parts;
    EXPECT_EQ(treeSeperation(edgeXyz(in.cloud), 0.5, 1.0, parts), in.usable);
    EXPECT_EQ(parts.size(), in.usable ? 1u : 0u);
    EXPECT_FALSE(treeSeperation(edgeXyz(in.cloud), 0.0, 1.0, parts));
    EXPECT_FALSE(treeSeperation(edgeXyz(in.cloud), 0.5, std::nan(""), parts));

    ForestStep step;
    std::vector<std::vector<float>> positions;
    EXPECT_FALSE(step.positionTrees({in.cloud}, 60, positions));
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_TRUE(positions[0].empty());
    step.memoryFree();

    IndividualTreeAddition addition;
    addition.setBasePCLCloud(in.cloud);
    addition.setResolution(0.5f);
    std::vector<EdgeCloud::Ptr> out;
    EXPECT_EQ(addition.executeNew2(cloud, out), in.usable ? 1 : 0);
    ASSERT_EQ(out.size(), in.usable ? 1u : 0u);
    if (in.usable) EXPECT_EQ(out[0]->size(), 1u);
  }
}

// One ground point and clouds of only it or far from it: within the radius it
// gives the height, beyond it -2; a null off-ground cloud counts as empty.
TEST(ForestEdgeInput, SingleGroundPointAndNullOffGround) {
  EdgeCloud::Ptr ground(new EdgeCloud);
  ground->push_back(pcl::PointXYZI(0.0f, 0.0f, 5.0f, 0.0f));
  EdgeCloud::Ptr far(new EdgeCloud);
  far->push_back(pcl::PointXYZI(3.0f, 4.0f, 9.0f, 0.0f));  // 5 m away
  std::vector<float> a, b;
  EXPECT_EQ(heightNormlizedIndex(ground, far, a, b, 6.0f, 0.2f), 0);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_FLOAT_EQ(b[0], -5.0f);
  EXPECT_EQ(heightNormlizedIndex(ground, far, a, b, 4.0f, 0.2f), -2);
  EXPECT_EQ(heightNormlizedIndex(ground, nullptr, a, b, 4.0f, 0.2f), 0);
  EXPECT_EQ(a.size(), 1u);
  EXPECT_TRUE(b.empty());
  // A cell edge far below float resolution neither overflows nor fails.
  EXPECT_EQ(heightNormlizedIndex(ground, far, a, b, 6.0f, 1e-30f), 0);
}

}  // namespace
