// The forestry tree steps on scripted results of the forestry stand-in:
// ground/vegetation and rest/tree splits, tree separation, positions,
// identifiers and tree addition; and one tree position on a generated forest.
#include "SceneControlLabelled.h"
#include "SceneControlMessageCapture.h"
#include "scenecontrol/pointcloudcontrol.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkHObject.h"
#include "vkPointCloud.h"
#include "vkhost_testkit/CloudBuilder.h"

#include "ql_forest_alg/ForestTesting.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace {

using IntensityCloud = pcl::PointCloud<pcl::PointXYZI>;
using KT::SceneControl::PointCloudControl;
using KT::SceneControl::VKHObjectControl;
namespace forest_testing = ql_forest_alg::testing;

// Every point gets intensity 9, a value the tree addition test looks for again in the host clouds.
// Tests on positions alone ignore it.
IntensityCloud stepCloud(std::vector<std::array<float, 3>> points) {
  IntensityCloud cloud;
  for (const auto& p : points)
    cloud.push_back(pcl::PointXYZI(p[0], p[1], p[2], 9.0f));
  return cloud;
}

// The points share x and z and step by 0.5 in y, so x tells which tree a point belongs to and
// count gives its size: count 3 gives y 0, 0.5 and 1.
pcl::PointCloud<pcl::PointXYZ> stepXyzCloud(float x, int count) {
  pcl::PointCloud<pcl::PointXYZ> cloud;
  for (int i = 0; i < count; ++i)
    cloud.push_back(pcl::PointXYZ(x, 0.5f * i, 1.0f));
  return cloud;
}

// The size check comes first so that the loop cannot index past the expected cloud. A failing
// ASSERT leaves just this helper; the calling test goes on.
void stepExpectPoints(const IntensityCloud& expected, const vkPointCloud& cloud, const char* what) {
  ASSERT_EQ(expected.size(), cloud.size()) << what;
  for (unsigned k = 0; k < cloud.size(); ++k)
    EXPECT_EQ(CCVector3(expected[k].x, expected[k].y, expected[k].z), *cloud.getPoint(k)) << what << " " << k;
}

// Compares red, green and blue but not alpha. An empty cloud gives false, so a passing check also
// proves that there are points.
bool stepHasColour(const vkPointCloud& cloud, const vkColor::Rgb& c) {
  for (unsigned k = 0; k < cloud.size(); ++k) {
    const vkColor::Rgba p = cloud.getPointColor(k);
    if (p.r != c.r || p.g != c.g || p.b != c.b)
      return false;
  }
  return cloud.size() > 0;
}

class ForestTreeSteps : public ::testing::Test {
 protected:
  // Scripted results outlive a test, so they are dropped even when an ASSERT ended it early.
  void TearDown() override { forest_testing::reset(); }
};

// The first input is the template for the trees: point size and metadata must carry over, while
// its points and scalar field must not.
TEST_F(ForestTreeSteps, TreePartsHangUnderTheParentAsEmptiedClonesOfTheFirstInput) {
  auto first = vkhost_testkit::CloudBuilder("first").points({{0, 0, 0}, {1, 1, 1}}).field("f", {1, 2}).build();
  first->setPointSize(4);
  first->setMetaData("kept", 5);
  auto second = vkhost_testkit::CloudBuilder("second").point(2, 2, 2).build();
  auto rest = vkhost_testkit::CloudBuilder("rest").point(7, 7, 7).build();
  // The trees have 2, 1 and 3 points and each its own x, so a swapped or merged tree shows up.
  const std::vector<IntensityCloud> treeClouds{stepCloud({{1, 0, 0}, {1, 0, 3}}), stepCloud({{2, 0, 0}}),
                                               stepCloud({{3, 0, 0}, {3, 0, 1}, {3, 0, 2}})};
  forest_testing::forceForestRestAndTrees({0, stepCloud({{5, 5, 0}}), treeClouds});
  vkHObject parent("parent");
  // A child that is already there moves the trees to child positions 1 to 3, while their names
  // still count from No.0.
  parent.addChild(new vkHObject("before"), vkHObject::DP_PARENT_OF_OTHER, -1);

  VKHObjectControl control(nullptr);
  ASSERT_TRUE(control.segTreesAndParts(first.get(), second.get(), rest.get(), &parent));
  ASSERT_EQ(4u, parent.getChildrenNumber());
  for (unsigned j = 0; j < 3; ++j) {
    auto* tree = static_cast<vkPointCloud*>(parent.getChild(j + 1));
    ASSERT_TRUE(tree->isKindOf(VK_TYPES::POINT_CLOUD));
    EXPECT_EQ(QString("No.%1").arg(j), tree->getName());
    EXPECT_TRUE(parent.isOwnedChild(tree));
    stepExpectPoints(treeClouds[j], *tree, "tree");
    EXPECT_EQ(4, tree->getPointSize());
    EXPECT_EQ(5, tree->getMetaData("kept").toInt());
    // The template has the field "f", so zero fields shows that it was removed from the clone.
    EXPECT_EQ(0u, tree->getNumberOfScalarFields());
    EXPECT_TRUE(tree->colorsShown());
    EXPECT_FALSE(tree->sfShown());
    EXPECT_TRUE(tree->hasColors());
  }
  ASSERT_EQ(2u, rest->size());
  EXPECT_EQ(CCVector3(5, 5, 0), *rest->getPoint(1));
  // The colour covers the whole cloud, including the point at (7, 7, 7) that was in the rest
  // before the split.
  EXPECT_TRUE(stepHasColour(*rest, vkColor::Rgb(85, 85, 127)));
  EXPECT_EQ(2u, first->size());
}

// A false result does not mean that nothing happened: without trees the rest points are still
// appended and coloured, and just the parent stays as it was.
TEST_F(ForestTreeSteps, TreePartsWithoutTreeFillTheRestAndGiveFalse) {
  auto first = vkhost_testkit::CloudBuilder("first").point(0, 0, 0).build();
  auto rest = std::make_unique<vkPointCloud>("rest");
  forest_testing::forceForestRestAndTrees({0, stepCloud({{5, 5, 0}, {6, 5, 0}}), {}});
  vkHObject parent("parent");
  VKHObjectControl control(nullptr);
  EXPECT_FALSE(control.segTreesAndParts(first.get(), first.get(), rest.get(), &parent));
  EXPECT_EQ(2u, rest->size());
  EXPECT_TRUE(stepHasColour(*rest, vkColor::Rgb(85, 85, 127)));
  EXPECT_EQ(0u, parent.getChildrenNumber());
  // A failing split changes nothing.
  forest_testing::forceForestRestAndTrees({4, stepCloud({{1, 1, 1}}), {stepCloud({{1, 1, 1}})}});
  // The script offers a rest point and a tree along with code 4, so unchanged counts show that the
  // code decides before the results are used.
  EXPECT_FALSE(control.segTreesAndParts(first.get(), first.get(), rest.get(), &parent));
  EXPECT_EQ(2u, rest->size());
  EXPECT_EQ(0u, parent.getChildrenNumber());
}

// Checks the trees handed out and the two ways the rest pointer can end up: kept when there are no
// rest points, replaced by a new cloud when there are.
TEST_F(ForestTreeSteps, RestAndTreesGiveNewCloudsAndTheRestOnlyWithRestPoints) {
  vkPointCloud held("held");
  VKHObjectControl control(&held);
  auto cloud = std::make_unique<vkPointCloud>("cloud");
  IntensityCloud::Ptr a(new IntensityCloud(stepCloud({{0, 0, 0}})));
  IntensityCloud::Ptr b(new IntensityCloud(stepCloud({{1, 0, 0}})));
  const std::vector<IntensityCloud> treeClouds{stepCloud({{1, 0, 0}, {1, 0, 2}}), stepCloud({{4, 0, 0}})};
  struct Case {
    const char* what;
    IntensityCloud rest;
  };
  const Case cases[] = {{"empty rest", IntensityCloud()}, {"rest points", stepCloud({{8, 8, 8}, {9, 9, 9}})}};
  for (const Case& c : cases) {
    forest_testing::forceForestRestAndTrees({0, c.rest, treeClouds});
    vkPointCloud before("before");
    // Points at a stack object, so the address tells afterwards whether the run replaced it.
    vkPointCloud* rest = &before;
    vkPointCloud stale("stale");
    // The stale entry must be gone afterwards: two trees are expected, not three. It is a stack
    // object, so the run must not delete it either.
    std::vector<vkPointCloud*> trees{&stale};
    std::vector<IntensityCloud> outClouds;
    ASSERT_EQ(0, control.exeForestRestAndTrees(cloud.get(), a, b, 1.0, 2.0, 33, trees, rest, outClouds)) << c.what;
    ASSERT_EQ(2u, trees.size()) << c.what;
    for (std::size_t t = 0; t < trees.size(); ++t) {
      // The caller owns the trees; each is taken over on its turn, so that it is freed at the end
      // of the pass.
      std::unique_ptr<vkPointCloud> tree(trees[t]);
      stepExpectPoints(treeClouds[t], *tree, c.what);
      EXPECT_TRUE(tree->getName().isEmpty());
      EXPECT_TRUE(tree->colorsShown());
      EXPECT_FALSE(tree->sfShown());
    }
    // An empty rest leaves the pointer on the local cloud, so this case has to skip the lines
    // below that take ownership of it.
    if (c.rest.empty()) {
      EXPECT_EQ(&before, rest) << c.what;
      continue;
    }
    // Has to be an ASSERT: going on with the old address would make the unique_ptr below delete a
    // stack object.
    ASSERT_NE(&before, rest) << c.what;
    std::unique_ptr<vkPointCloud> owned(rest);
    stepExpectPoints(c.rest, *rest, c.what);
    EXPECT_EQ(1, rest->getPointSize());
    EXPECT_TRUE(stepHasColour(*rest, vkColor::Rgb(255, 255, 255)));
    const vkScalarField* classes = rest->getScalarField(rest->getScalarFieldIndexByName("Classification"));
    ASSERT_NE(nullptr, classes);
    EXPECT_EQ(std::vector<float>(2, 0.0f), classes->values());
  }

  // Refusals: the texts and codes, the outputs untouched.
  struct Refusal {
    const char* what;
    VKHObjectControl* control;
    vkPointCloud* cloud;
    IntensityCloud::Ptr a;
    forest_testing::RestAndTreesResult script;
    int code;
    const char* text;
  };
  VKHObjectControl noObject(nullptr);
  // Each row breaks one condition. In the last one the library reports success and has a rest
  // point, but without a tree the call is still refused and the rest is not handed out.
  const Refusal refusals[] = {
      {"no held object", &noObject, cloud.get(), a, {}, -1, "hobject is nullptr!"},
      {"no cloud", &control, nullptr, a, {}, -1, "hobject is nullptr!"},
      {"no first input", &control, cloud.get(), nullptr, {}, -1, "hobject is nullptr!"},
      {"library code", &control, cloud.get(), a, {5, stepCloud({{1, 1, 1}}), {}}, 5, "forestRestAndTrees is result false!"},
      {"no tree", &control, cloud.get(), a, {0, stepCloud({{1, 1, 1}}), {}}, -1, "three count is null!"},
  };
  for (const Refusal& r : refusals) {
    // Rows refused before the library is reached may leave their script behind, so each row starts
    // from a clean state.
    forest_testing::reset();
    forest_testing::forceForestRestAndTrees(r.script);
    vkPointCloud before("before");
    vkPointCloud* rest = &before;
    std::vector<vkPointCloud*> trees;
    std::vector<IntensityCloud> outClouds;
    scenecontrol_test::QtMessageCapture capture;
    EXPECT_EQ(r.code, r.control->exeForestRestAndTrees(r.cloud, r.a, b, 0, 0, 1, trees, rest, outClouds)) << r.what;
    EXPECT_EQ(1, capture.count(r.text)) << r.what;
    EXPECT_TRUE(trees.empty()) << r.what;
    EXPECT_EQ(&before, rest) << r.what;
  }
}

TEST_F(ForestTreeSteps, GroundAndVegetationPartsAreAppendedAndRecoloured) {
  auto input = vkhost_testkit::CloudBuilder("input").points({{0, 0, 0}, {0, 0, 5}}).build();
  // Starts with a point in a colour of its own, to show that the recolouring covers old points as
  // well as appended ones.
  auto ground = vkhost_testkit::CloudBuilder("ground").point(9, 9, 9).colors({vkColor::Rgba(1, 2, 3, 255)}).build();
  auto vegetation = std::make_unique<vkPointCloud>("vegetation");
  // This script starts with a success flag, not with a return code where 0 is success as in the
  // rest and tree split.
  forest_testing::forceForestClassGroundAndVege({true, stepCloud({{0, 0, 0}}), stepCloud({{0, 0, 5}, {1, 0, 6}})});
  VKHObjectControl control(nullptr);
  ASSERT_TRUE(control.segGroundAndTreeParts(input.get(), ground.get(), vegetation.get()));
  ASSERT_EQ(2u, ground->size());
  EXPECT_EQ(CCVector3(9, 9, 9), *ground->getPoint(0));
  EXPECT_TRUE(stepHasColour(*ground, vkColor::Rgb(255, 170, 127)));
  stepExpectPoints(stepCloud({{0, 0, 5}, {1, 0, 6}}), *vegetation, "vegetation");
  EXPECT_TRUE(stepHasColour(*vegetation, vkColor::Rgb(85, 85, 0)));

  // A failed split and null pointers change nothing.
  forest_testing::forceForestClassGroundAndVege({false, stepCloud({{0, 0, 0}}), stepCloud({{0, 0, 5}})});
  EXPECT_FALSE(control.segGroundAndTreeParts(input.get(), ground.get(), vegetation.get()));
  vkHObject parent("parent");
  // Each row leaves out one of the three clouds, and both splits must refuse it. The parent is
  // given here; its absence is checked on its own after the loop.
  const struct {
    vkPointCloud *a, *b, *c;
  } nulls[] = {{nullptr, ground.get(), vegetation.get()},
               {input.get(), nullptr, vegetation.get()},
               {input.get(), ground.get(), nullptr}};
  for (const auto& n : nulls) {
    EXPECT_FALSE(control.segGroundAndTreeParts(n.a, n.b, n.c));
    EXPECT_FALSE(control.segTreesAndParts(n.a, n.b, n.c, &parent));
  }
  EXPECT_FALSE(control.segTreesAndParts(input.get(), input.get(), ground.get(), nullptr));
  // The counts are those from the successful split: neither the failed one nor the null calls
  // added a point.
  EXPECT_EQ(2u, ground->size());
  EXPECT_EQ(2u, vegetation->size());
  EXPECT_EQ(0u, parent.getChildrenNumber());
}

// The next identifier is one above the largest among marked children, and 1 when there is none
// above 0. In the first case that is 7 + 1 = 8: neither the last marked 5 nor the unmarked 12
// counts.
TEST_F(ForestTreeSteps, TreeIdentifiersFollowTheLargestMarkedOne) {
  struct Child {
    bool marked;
    QVariant id;
  };
  struct Case {
    const char* what;
    std::vector<Child> children;
    int next;
  };
  const Case cases[] = {
      {"marked 3, 7, 5 and an unmarked 12", {{true, 3}, {true, 7}, {false, 12}, {true, 5}}, 8},
      {"no children", {}, 1},
      {"a marked child without id", {{true, QVariant()}}, 1},
      {"negative ids", {{true, -4}}, 1},
  };
  for (const Case& c : cases) {
    vkHObject holder("holder");
    for (const Child& child : c.children) {
      auto* object = new vkPointCloud("tree");
      object->setMetaData("forestry_tree_split", child.marked);
      // An invalid QVariant stands for "no id", so the key is left out entirely instead of being
      // stored empty.
      if (child.id.isValid())
        object->setMetaData("forestry_tree_split_id", child.id);
      holder.addChild(object, vkHObject::DP_PARENT_OF_OTHER, -1);
    }
    EXPECT_EQ(c.next, VKHObjectControl(&holder).createForestryTreeID()) << c.what;
  }
  // Without a held object the answer is -1, which differs from the 1 given for a holder without
  // children.
  EXPECT_EQ(-1, VKHObjectControl(nullptr).createForestryTreeID());
}

TEST_F(ForestTreeSteps, SeparationGivesAlignedTreesAndIntensityClouds) {
  auto cloud = vkhost_testkit::CloudBuilder("stand").points({{0, 0, 0}, {5, 0, 0}}).field("f", {1, 2}).build();
  cloud->setPointSize(3);
  // Sizes 3, 1, 4, 2 are in no sorted order, so the checks by index fail if the trees come back
  // ordered by size.
  std::vector<pcl::PointCloud<pcl::PointXYZ>> separated{stepXyzCloud(0, 3), stepXyzCloud(5, 1), stepXyzCloud(10, 4),
                                                        stepXyzCloud(15, 2)};
  forest_testing::forceTreeSeperation({true, separated});
  vkPointCloud held("held");
  VKHObjectControl control(&held);
  std::vector<vkPointCloud*> trees;
  vkPointCloud* unused = nullptr;
  // Two empty entries to begin with; four are expected, so old content must be replaced and not
  // added to.
  std::vector<IntensityCloud> treeClouds(2);
  ASSERT_TRUE(control.exeTreeSeperation(cloud.get(), 0.5, 10.0, trees, unused, treeClouds));
  ASSERT_EQ(4u, trees.size());
  ASSERT_EQ(4u, treeClouds.size());
  for (std::size_t t = 0; t < 4; ++t) {
    std::unique_ptr<vkPointCloud> tree(trees[t]);
    ASSERT_EQ(separated[t].size(), tree->size());
    ASSERT_EQ(separated[t].size(), treeClouds[t].size());
    EXPECT_EQ(treeClouds[t].size(), treeClouds[t].width);
    for (unsigned k = 0; k < tree->size(); ++k) {
      EXPECT_EQ(CCVector3(separated[t][k].x, separated[t][k].y, separated[t][k].z), *tree->getPoint(k));
      EXPECT_EQ(separated[t][k].x, treeClouds[t][k].x);
      // The separated points carry no intensity, so the run has to supply one, and it is 30 for
      // each point.
      EXPECT_EQ(30.0f, treeClouds[t][k].intensity);
    }
    // Name and point size come from the input cloud, although the points are those of the
    // separated tree.
    EXPECT_EQ("stand", tree->getName());
    EXPECT_EQ(3, tree->getPointSize());
    EXPECT_TRUE(tree->colorsShown());
  }

  // A failed separation leaves the trees; no tree empties them.
  trees.assign(1, cloud.get());
  forest_testing::forceTreeSeperation({false, separated});
  EXPECT_FALSE(control.exeTreeSeperation(cloud.get(), 0.5, 10.0, trees, unused, treeClouds));
  EXPECT_EQ(1u, trees.size());
  // Success without a tree also gives false, but unlike a failed separation it clears both lists.
  // The input cloud listed in trees is dropped and not deleted, as the calls below still use it.
  forest_testing::forceTreeSeperation({true, {}});
  scenecontrol_test::QtMessageCapture capture;
  EXPECT_FALSE(control.exeTreeSeperation(cloud.get(), 0.5, 10.0, trees, unused, treeClouds));
  EXPECT_EQ(1, capture.count("three count is null!"));
  EXPECT_TRUE(trees.empty());
  EXPECT_TRUE(treeClouds.empty());
  EXPECT_FALSE(VKHObjectControl(nullptr).exeTreeSeperation(cloud.get(), 0.5, 10.0, trees, unused, treeClouds));
  EXPECT_FALSE(control.exeTreeSeperation(nullptr, 0.5, 10.0, trees, unused, treeClouds));
}

// The children are two clouds with a plain object between them; the merged cloud must take the
// clouds in child order and pass over the object.
TEST_F(ForestTreeSteps, TreePositionMergesTheVisiblePointsOfTheChildren) {
  vkHObject holder("tree");
  auto* trunk = vkhost_testkit::CloudBuilder("trunk").points({{0, 0, 0}, {0, 0, 1}}).build().release();
  trunk->setColor(vkColor::Rgb(10, 20, 30));
  auto* crown = vkhost_testkit::CloudBuilder("crown").points({{0, 0, 4}, {1, 0, 4}, {2, 0, 4}}).build().release();
  // One entry per point, with 0 for hidden. The point at (1, 0, 4) drops out, which leaves 2 + 2 =
  // 4 merged points.
  crown->getTheVisibilityArray() = {1, 0, 1};
  holder.addChild(trunk, vkHObject::DP_PARENT_OF_OTHER, -1);
  holder.addChild(new vkHObject("note"), vkHObject::DP_PARENT_OF_OTHER, -1);
  holder.addChild(crown, vkHObject::DP_PARENT_OF_OTHER, -1);
  VKHObjectControl control(&holder);

  // The scripted position has four values; the first three become the position and the 9 is
  // ignored.
  forest_testing::forcePositionTrees({true, {{1.5f, 2.5f, 3.5f, 9.0f}}});
  QVector3D position(-1, -1, -1);
  // The caller owns the merged cloud, while the position comes back through the reference.
  std::unique_ptr<vkPointCloud> merged(control.exeCalculateTreePosition(position));
  ASSERT_NE(nullptr, merged);
  EXPECT_EQ(QVector3D(1.5f, 2.5f, 3.5f), position);
  stepExpectPoints(stepCloud({{0, 0, 0}, {0, 0, 1}, {0, 0, 4}, {2, 0, 4}}), *merged, "merged");
  EXPECT_TRUE(merged->colorsShown());
  EXPECT_FALSE(merged->sfShown());
  EXPECT_EQ(2u, trunk->size());
  EXPECT_EQ(3u, crown->size());
  EXPECT_TRUE(stepHasColour(*trunk, vkColor::Rgb(10, 20, 30)));
  // The crown had no colours and must not gain any: colouring belongs to the merged cloud, not to
  // the children.
  EXPECT_FALSE(crown->hasColors());

  // No position of three values: null, the position kept.
  for (const std::vector<std::vector<float>>& positions : {std::vector<std::vector<float>>{},
                                                           std::vector<std::vector<float>>{{1.0f, 2.0f}}}) {
    // The script reports success, so the null has to come from looking at the positions: first
    // none at all, then one with two values.
    forest_testing::forcePositionTrees({true, positions});
    EXPECT_EQ(nullptr, control.exeCalculateTreePosition(position));
    EXPECT_EQ(QVector3D(1.5f, 2.5f, 3.5f), position);
  }
  vkHObject bare("bare");
  EXPECT_EQ(nullptr, VKHObjectControl(&bare).exeCalculateTreePosition(position));
  EXPECT_EQ(nullptr, VKHObjectControl(nullptr).exeCalculateTreePosition(position));
}

TEST_F(ForestTreeSteps, CloudPositionComesFromTheStandIn) {
  ql::survey::LabelledSceneOptions options;
  options.scene = "forest";
  options.trees = 2;
  options.relief_m = 2.0;
  options.spacing_m = 0.1;
  const ql::survey::LabelledScene scene = scenecontrol_test::labelledScene(options);
  ASSERT_FALSE(scene.trees.empty());
  const ql::survey::TreeTruth& truth = scene.trees.front();
  auto tree = std::make_unique<vkPointCloud>("tree");
  // Keeps the trunk and crown points of one tree, so that neither ground nor the other tree
  // influences the position.
  for (const ql::survey::LabelledPoint& p : scene.points)
    if (p.instance == truth.id && (p.code == ql::survey::truth_code::kTrunk || p.code == ql::survey::truth_code::kCrown))
      tree->addPoint(CCVector3(static_cast<float>(p.position.x()), static_cast<float>(p.position.y()),
                               static_cast<float>(p.position.z())));
  // The true base takes the ground height for z and is brought into the output frame, the one the
  // points are in.
  const Eigen::Vector3d base = scene.scene_to_output * Eigen::Vector3d(truth.base.x(), truth.base.y(), truth.ground_z_m);

  vkPointCloud held("held");
  VKHObjectControl control(&held);
  QVector3D position;
  ASSERT_EQ(0, control.calcForestryTreePointCloudPosition(tree.get(), position));
  EXPECT_LT((Eigen::Vector3d(position.x(), position.y(), position.z()) - base).norm(), 0.10);

  // A first vector of two values: -1, the position kept.
  const QVector3D found = position;
  // The second vector would be a complete position, but just the first is looked at, so the call
  // fails.
  forest_testing::forcePositionTrees({true, {{1.0f, 2.0f}, {1.0f, 2.0f, 3.0f}}});
  EXPECT_EQ(-1, control.calcForestryTreePointCloudPosition(tree.get(), position));
  EXPECT_EQ(found, position);
  EXPECT_EQ(-1, control.calcForestryTreePointCloudPosition(nullptr, position));
  EXPECT_EQ(-1, VKHObjectControl(nullptr).calcForestryTreePointCloudPosition(tree.get(), position));
}

// New clouds go behind those already in the list, and repeated calls keep adding; the base cloud
// itself does not change.
TEST_F(ForestTreeSteps, TreeAdditionAppendsOneHostCloudPerResult) {
  auto base = vkhost_testkit::CloudBuilder("base").points({{0, 0, 0}, {0.1f, 0, 0}}).build();
  PointCloudControl control(base.get());
  IntensityCloud::Ptr tree(new IntensityCloud(stepCloud({{0, 0, 1}})));
  vkPointCloud keep("keep");
  std::vector<vkPointCloud*> output{&keep};

  // No resulting cloud is not an error: the call returns 0 and the list keeps its single entry.
  forest_testing::forceExecuteNew2({0, {}});
  EXPECT_EQ(0, control.callIndividualTreeAddition(tree, 0.2f, output));
  ASSERT_EQ(1u, output.size());

  // Two scripts are set up before the two calls and used in that order, which gives x 1 and 2 from
  // the first and 3 from the second.
  forest_testing::forceExecuteNew2({2, {stepCloud({{1, 0, 0}}), stepCloud({{2, 0, 0}, {2, 1, 0}})}});
  forest_testing::forceExecuteNew2({1, {stepCloud({{3, 0, 0}})}});
  EXPECT_EQ(0, control.callIndividualTreeAddition(tree, 0.2f, output));
  EXPECT_EQ(0, control.callIndividualTreeAddition(tree, 0.2f, output));
  ASSERT_EQ(4u, output.size());
  EXPECT_EQ(&keep, output[0]);
  const float xs[] = {1, 2, 3};
  // Starts at 1 because entry 0 is the local cloud, which must not be handed to a unique_ptr.
  for (std::size_t k = 1; k < 4; ++k) {
    std::unique_ptr<vkPointCloud> added(output[k]);
    EXPECT_EQ(xs[k - 1], added->getPoint(0)->x) << k;
    const vkScalarField* intensity = added->getScalarField(added->getScalarFieldIndexByName("Intensity"));
    ASSERT_NE(nullptr, intensity) << k;
    // The 9 was set by stepCloud, so the intensity has made it through to the host cloud's field.
    EXPECT_EQ(9.0f, intensity->getValue(0)) << k;
  }
  EXPECT_EQ(2u, base->size());
  // The loop freed the added clouds, so their dangling entries are cut off before the list is
  // passed on.
  output.resize(1);
  scenecontrol_test::QtMessageCapture capture;
  EXPECT_EQ(-1, PointCloudControl(nullptr).callIndividualTreeAddition(tree, 0.2f, output));
  EXPECT_EQ(1, capture.count("the data is invalid!"));
  EXPECT_EQ(1u, output.size());
}

}  // namespace
