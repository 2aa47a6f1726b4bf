// Terrain and tree segmentation on scripted index lists, and on a generated
// forest normalised by the facade, whose tree heights the numpy oracle
// compares with the input.
#include "SceneControlLabelled.h"
#include "SceneControlMessageCapture.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkPointCloud.h"
#include "vkhost_testkit/CloudBuilder.h"
#include "vkhostTesting.h"

#include "ql_forest_alg/ForestTesting.h"
#include "ql_forest_alg/segmentTerrainTrees.h"

#include <ql_test/RecordingTestSupport.h>
#include <ql_test/RunCommand.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using IntensityCloud = pcl::PointCloud<pcl::PointXYZI>;
using KT::SceneControl::VKHObjectControl;
using vkhost::testing::AllocationKind;
using vkhost::testing::FailNextAllocation;

// Owns what a segmentation hands out.
struct SegOutputs {
  // Starts as null so that the destructor's delete does nothing when a run ends without handing
  // out a rest.
  vkPointCloud* rest = nullptr;
  std::vector<IntensityCloud> treeClouds;
  std::vector<vkPointCloud*> trees;
  // Deletes the rest and every tree still listed, so a test that puts the address of a stack
  // object in here must take it out before the struct goes out of scope.
  ~SegOutputs() {
    delete rest;
    for (vkPointCloud* t : trees)
      delete t;
  }
};

// Runs the segmentation with the library's default parameters, so that a test varies just the
// clouds, the held object and the script. The outputs go in by reference and keep whatever the
// test put there beforehand.
int segRun(VKHObjectControl& control, vkPointCloud* base, vkPointCloud* source, SegOutputs& out) {
  using D = ql_forest_alg::SegmentTerrainTreesDefaults;
  return control.exeForestsegmentTerrainTrees(base, source, D::kMinTreePoints, D::kTerrainHeight_m,
                                              D::kMinTrunkPoints, D::kSearchRadius_m, D::kTrunkSliceMin_m,
                                              D::kTrunkSliceMax_m, D::kTrunkTolerance_m, D::kMaxTrunkWidth_m,
                                              D::kReserved, out.rest, out.treeClouds, out.trees);
}

// Five normalised points: three tree points (z 5.0) and two terrain points.
std::unique_ptr<vkPointCloud> segSource() {
  // The scripts name these points by index: 0 to 2 are tree points, 3 and 4 terrain. The heights
  // count as already normalised, and subtracting the field gives the expected ones: 3.5 for points
  // 0 and 1, 4.0 for point 2.
  return vkhost_testkit::CloudBuilder("source")
      .points({{0, 0, 5.0f}, {1, 0, 5.0f}, {2, 0, 5.0f}, {3, 0, 0.1f}, {4, 0, 0.2f}})
      .field("Normalization", {1.5f, 1.5f, 1.0f, 0.5f, 0.5f})
      .build();
}

vkColor::Rgba segColour(const vkPointCloud& cloud) {
  return cloud.getPointColor(0);
}

// The field comes back read-only and still belongs to the cloud, so the test that shortens a field
// has to cast the const away.
const vkScalarField* segField(const vkPointCloud& cloud, const char* name) {
  return cloud.getScalarField(cloud.getScalarFieldIndexByName(name));
}

class ForestSegmentation : public ::testing::Test {
 protected:
  // Scripts and armed allocation failures live outside the fixture. Clearing them here also covers
  // a test that an ASSERT ended early, which would otherwise pass them on to the next one.
  void TearDown() override {
    ql_forest_alg::testing::reset();
    FailNextAllocation(AllocationKind::ScalarField, 0);
    FailNextAllocation(AllocationKind::Clone, 0);
  }
};

// Follows a full run: three scripted lists, the middle one empty, must give two trees, and the
// terrain must end up both in base and in the rest.
TEST_F(ForestSegmentation, TreeListsGiveDenormalisedTreesInTheirDrawnColours) {
  auto source = segSource();
  auto base = vkhost_testkit::CloudBuilder("base").point(9, 9, 2.0f).field("Normalization", {0.5f}).build();
  vkPointCloud held("held");
  // Shift and scale differ from those of the other clouds, so the check on the rest shows that
  // they come from the held object.
  held.setGlobalShift(-1000.0, 2000.0, -3.0);
  held.setGlobalScale(2.0);
  // The script holds the return code, the terrain indices and one index list per tree. The empty
  // second list must be reported once and give no tree.
  ql_forest_alg::testing::forceSegmentTerrainTrees({0, {3, 4}, {{0, 1}, {}, {2}}});

  // The tree colours come from std::rand, so the test draws the same sequence beforehand from the
  // same seed.
  std::srand(7);
  vkColor::Rgb drawn[3];
  for (vkColor::Rgb& c : drawn) {
    // Each call moves the generator on, so red, blue, green is the order that has to match;
    // drawing green second would swap two channels.
    c.r = static_cast<unsigned char>(std::rand() % 255);
    c.b = static_cast<unsigned char>(std::rand() % 255);
    c.g = static_cast<unsigned char>(std::rand() % 255);
  }
  // Seeding again rewinds the sequence, so the run below draws the three colours just recorded.
  // Another std::rand call between here and the run would shift them.
  std::srand(7);
  VKHObjectControl control(&held);
  SegOutputs out;
  // Pointers held before are dropped, not deleted.
  vkPointCloud stale("stale");
  out.trees.push_back(&stale);
  // Four old entries against two expected ones: the size check below fails if the run appends
  // instead of replacing.
  out.treeClouds.resize(4);
  scenecontrol_test::QtMessageCapture capture;
  const int code = segRun(control, base.get(), source.get(), out);
  // Taken out before the first ASSERT, because an early return would otherwise let SegOutputs
  // delete a stack object.
  out.trees.erase(std::remove(out.trees.begin(), out.trees.end(), &stale), out.trees.end());
  ASSERT_EQ(0, code);
  EXPECT_EQ(1, capture.count("point index is empty!"));
  ASSERT_EQ(2u, out.trees.size());
  ASSERT_EQ(2u, out.treeClouds.size());

  // Tree 1 from list 1, tree 2 from list 3 in the third colour drawn;
  // every height is z - "Normalization" (5.0 - 1.5 = 3.5).
  const std::vector<std::vector<CCVector3>> points{{{0, 0, 3.5f}, {1, 0, 3.5f}}, {{2, 0, 4.0f}}};
  // The empty second list still uses up a colour, so the second tree gets drawn[2] and not
  // drawn[1].
  const vkColor::Rgb colours[] = {drawn[0], drawn[2]};
  for (std::size_t t = 0; t < 2; ++t) {
    const vkPointCloud& tree = *out.trees[t];
    const IntensityCloud& pcl = out.treeClouds[t];
    ASSERT_EQ(points[t].size(), tree.size()) << t;
    ASSERT_EQ(tree.size(), pcl.size()) << t;
    EXPECT_EQ(pcl.size(), pcl.width) << t;
    EXPECT_EQ(1u, pcl.height) << t;
    for (unsigned j = 0; j < tree.size(); ++j) {
      EXPECT_EQ(points[t][j], *tree.getPoint(j)) << t << " " << j;
      EXPECT_EQ(points[t][j], CCVector3(pcl[j].x, pcl[j].y, pcl[j].z)) << t << " " << j;
      EXPECT_EQ(0.0f, pcl[j].intensity);
      // PCL's point constructors set this fourth coordinate to 1; the check catches points filled
      // without it.
      EXPECT_EQ(1.0f, pcl[j].data[3]);
    }
    const vkColor::Rgba c = tree.getPointColor(tree.size() - 1);
    EXPECT_EQ(colours[t].r, c.r) << t;
    EXPECT_EQ(colours[t].g, c.g) << t;
    EXPECT_EQ(colours[t].b, c.b) << t;
    EXPECT_TRUE(tree.colorsShown());
    EXPECT_FALSE(tree.sfShown());
    ASSERT_NE(nullptr, segField(tree, "Normalization")) << t;
  }

  // The terrain points joined base with their field; the rest is base
  // denormalised, white, class 0, in the held cloud's shift and scale.
  ASSERT_EQ(3u, base->size());
  // In base the terrain point keeps its normalised height of 0.2; the field is subtracted just in
  // the rest.
  EXPECT_EQ(CCVector3(4, 0, 0.2f), *base->getPoint(2));
  ASSERT_NE(nullptr, out.rest);
  // The differences are left as float expressions because the comparison is exact: 0.1f - 0.5f
  // need not equal the literal -0.4f bit for bit.
  const std::vector<CCVector3> rest{{9, 9, 1.5f}, {3, 0, 0.1f - 0.5f}, {4, 0, 0.2f - 0.5f}};
  ASSERT_EQ(rest.size(), out.rest->size());
  for (unsigned k = 0; k < rest.size(); ++k) {
    EXPECT_EQ(rest[k], *out.rest->getPoint(k)) << k;
    EXPECT_EQ(vkColor::white, out.rest->getPointColor(k)) << k;
    EXPECT_EQ(0.0f, segField(*out.rest, "Classification")->getValue(k)) << k;
  }
  EXPECT_EQ(held.getGlobalShift(), out.rest->getGlobalShift());
  EXPECT_EQ(2.0, out.rest->getGlobalScale());
  EXPECT_TRUE(out.rest->colorsShown());
  EXPECT_FALSE(out.rest->sfShown());
  EXPECT_TRUE(out.rest->getName().isEmpty());
  EXPECT_EQ(5u, source->size());
}

// The rest without terrain points: base as it was, denormalised when its
// field fits, else empty (still white and 0).
TEST_F(ForestSegmentation, WithoutTerrainTheRestIsBaseDenormalisedWhenItsFieldFits) {
  struct Case {
    const char* what;
    unsigned fieldSize;
    std::vector<float> restZ;
  };
  // With three field values the heights 2, 3, 4 become 1, 2, 3. With two values for three points
  // no height is subtracted, and the rest has no points.
  const Case cases[] = {{"fitting field", 3, {1.0f, 2.0f, 3.0f}}, {"short field", 2, {}}};
  for (const Case& c : cases) {
    auto source = segSource();
    auto base = vkhost_testkit::CloudBuilder("base")
                    .points({{0, 0, 2.0f}, {1, 0, 3.0f}, {2, 0, 4.0f}})
                    .field("Normalization", {1.0f, 1.0f, 1.0f})
                    .build();
    ASSERT_TRUE(segField(*base, "Normalization") != nullptr);
    // The builder gets one value per point, so the mismatch is made afterwards by shrinking the
    // finished field.
    const_cast<vkScalarField*>(segField(*base, "Normalization"))->resizeSafe(c.fieldSize);
    // No terrain index, but one tree with one point, because a script without tree lists is
    // refused with -1.
    ql_forest_alg::testing::forceSegmentTerrainTrees({0, {}, {{0}}});
    vkPointCloud held("held");
    VKHObjectControl control(&held);
    SegOutputs out;
    ASSERT_EQ(0, segRun(control, base.get(), source.get(), out)) << c.what;
    ASSERT_EQ(3u, base->size()) << c.what;
    // Base must still have its heights 2, 3, 4, which shows that the subtraction worked on a copy.
    for (unsigned k = 0; k < 3; ++k)
      EXPECT_EQ(2.0f + k, base->getPoint(k)->z) << c.what;
    ASSERT_NE(nullptr, out.rest) << c.what;
    ASSERT_EQ(c.restZ.size(), out.rest->size()) << c.what;
    for (unsigned k = 0; k < c.restZ.size(); ++k)
      EXPECT_EQ(c.restZ[k], out.rest->getPoint(k)->z) << c.what;
    EXPECT_TRUE(out.rest->colorsShown()) << c.what;
    ASSERT_NE(nullptr, segField(*out.rest, "Classification")) << c.what;
  }
}

// Refusals and failures: the code, the text, and what the outputs hold.
TEST_F(ForestSegmentation, FailuresGiveTheirCodesAndKeepWhatWasHandedOut) {
  struct Case {
    const char* what;
    bool heldObject;
    ql_forest_alg::testing::SegmentTerrainTreesResult script;
    bool sourceField;  // the source carries "Normalization"
    AllocationKind failKind;
    unsigned failSkip;  // allocations of the kind that go through first
    int code;
    const char* text;
    std::size_t trees;  // handed out before the failure
  };
  // A marker for "no failure to arm": none of the cases makes a Colors allocation fail, so the
  // value is free for this use.
  const auto none = AllocationKind::Colors;
  // Both clone cases let one clone through. With a single tree list the second clone is the
  // terrain's; with two lists it is the second tree's. Either way one tree has been handed out
  // when the run stops with -2.
  const Case cases[] = {
      {"no held object", false, {0, {3}, {{0}}}, true, none, 0, -1, "hobject is nullptr!", 0},
      {"segmentation code 3", true, {3, {3}, {{0}}}, true, none, 0, 3, "forestRestAndTrees is result false!  result error  3", 0},
      {"no tree list", true, {0, {3}, {}}, true, none, 0, -1, "three count is null!", 0},
      // The second part gets no field: the first tree stays handed out.
      {"no field for a part", true, {0, {3}, {{0, 1}, {2}}}, false, AllocationKind::ScalarField, 1, -1, "Normalization scalar is error!", 1},
      {"no terrain clone", true, {0, {3, 4}, {{0}}}, true, AllocationKind::Clone, 1, -2, "not enough memory!", 1},
      {"no tree clone", true, {0, {3, 4}, {{0}, {1}}}, true, AllocationKind::Clone, 1, -2, "not enough memory!", 1},
  };
  for (const Case& c : cases) {
    auto source = c.sourceField ? segSource()
                                : vkhost_testkit::CloudBuilder("bare").points({{0, 0, 5}, {1, 0, 5}, {2, 0, 5}, {3, 0, 0}}).build();
    auto base = std::make_unique<vkPointCloud>("base");
    // A case refused early may leave its script unused, and the next case must not pick it up.
    ql_forest_alg::testing::reset();
    ql_forest_alg::testing::forceSegmentTerrainTrees(c.script);
    vkPointCloud held("held");
    VKHObjectControl control(c.heldObject ? &held : nullptr);
    SegOutputs out;
    vkPointCloud untouched("untouched");
    // A known address in the output shows whether a failing run writes to it.
    out.rest = &untouched;
    if (c.failKind != none)
      FailNextAllocation(c.failKind, 1, c.failSkip);
    scenecontrol_test::QtMessageCapture capture;
    const int code = segRun(control, base.get(), source.get(), out);
    // Disarmed right after the run, so that a failure that was not used up cannot hit the clouds
    // built for the next case.
    FailNextAllocation(AllocationKind::ScalarField, 0);
    FailNextAllocation(AllocationKind::Clone, 0);
    EXPECT_EQ(&untouched, out.rest) << c.what;
    // This address is on the stack, so it has to go before the first ASSERT can return and let
    // SegOutputs delete it.
    out.rest = nullptr;
    EXPECT_EQ(c.code, code) << c.what;
    EXPECT_EQ(1, capture.count(c.text)) << c.what;
    ASSERT_EQ(c.trees, out.trees.size()) << c.what;
    EXPECT_EQ(c.trees, out.treeClouds.size()) << c.what;
    for (std::size_t t = 0; t < out.trees.size(); ++t)
      EXPECT_EQ(out.treeClouds[t].size(), out.trees[t]->size()) << c.what;
    // Base stays empty even when the failure comes after a tree was handed out, so terrain is not
    // half added.
    EXPECT_EQ(0u, base->size()) << c.what;
  }
  // Null clouds.
  vkPointCloud held("held");
  VKHObjectControl control(&held);
  auto cloud = segSource();
  SegOutputs out;
  // The control has a held object here, so the -1 is due to the null cloud alone.
  EXPECT_EQ(-1, segRun(control, nullptr, cloud.get(), out));
  EXPECT_EQ(-1, segRun(control, cloud.get(), nullptr, out));
}

// The stand-in's segmentation on a generated forest normalised by the facade.
TEST_F(ForestSegmentation, GeneratedForestGivesItsTreesAtTheirHeights) {
  ql::survey::LabelledSceneOptions options;
  options.scene = "forest";
  options.trees = 6;
  options.relief_m = 3.0;
  options.spacing_m = 0.1;
  const ql::survey::LabelledScene scene = scenecontrol_test::labelledScene(options);
  namespace code = ql::survey::truth_code;
  std::unique_ptr<vkPointCloud> source = scenecontrol_test::labelledHostCloud(scene, {code::kGround});
  std::unique_ptr<vkPointCloud> treePoints = scenecontrol_test::labelledHostCloud(scene, {code::kTrunk, code::kCrown});
  std::vector<std::vector<double>> input;
  // The original heights are copied now because the normalisation below changes the clouds; they
  // are what the oracle compares with.
  for (const vkPointCloud* c : {source.get(), treePoints.get()})
    for (unsigned k = 0; k < c->size(); ++k)
      input.push_back({c->getPoint(k)->x, c->getPoint(k)->y, c->getPoint(k)->z});
  VKHObjectControl normaliser(nullptr);
  // The call hands back source itself, and the segmentation below finds both trees and terrain in
  // that one cloud.
  ASSERT_EQ(source.get(), normaliser.pointCloudNormalize(source.get(), treePoints.get()));
  source->setGlobalShift(-350000.0, -4200000.0, 0.0);

  // Base in the frame of the source, so the terrain joins it unmoved.
  auto base = std::make_unique<vkPointCloud>("base");
  base->copyGlobalShiftAndScale(*source);
  VKHObjectControl control(source.get());
  SegOutputs out;
  ASSERT_EQ(0, segRun(control, base.get(), source.get(), out));
  EXPECT_EQ(scene.trees.size(), out.trees.size());
  ASSERT_EQ(out.trees.size(), out.treeClouds.size());
  // Trees and rest go into one list, since both come out denormalised and can be compared with the
  // original heights.
  std::vector<std::vector<double>> output;
  for (std::size_t t = 0; t < out.trees.size(); ++t) {
    ASSERT_EQ(out.trees[t]->size(), out.treeClouds[t].size());
    for (unsigned k = 0; k < out.trees[t]->size(); ++k) {
      const CCVector3& p = *out.trees[t]->getPoint(k);
      ASSERT_EQ(p.z, out.treeClouds[t][k].z);
      output.push_back({p.x, p.y, p.z});
    }
  }
  ASSERT_NE(nullptr, out.rest);
  EXPECT_GT(out.rest->size(), 0u);
  // Base began empty, so it now holds just the terrain points, and the rest must have one point
  // for each.
  EXPECT_EQ(base->size(), out.rest->size());
  EXPECT_EQ(source->getGlobalShift(), out.rest->getGlobalShift());
  ASSERT_NE(nullptr, segField(*out.rest, "Classification"));
  for (float v : segField(*out.rest, "Classification")->values())
    ASSERT_EQ(0.0f, v);
  for (unsigned k = 0; k < out.rest->size(); ++k)
    output.push_back({out.rest->getPoint(k)->x, out.rest->getPoint(k)->y, out.rest->getPoint(k)->z});

  test_support::TempDir dir("forest_segment");
  scenecontrol_test::writeRows(dir.file("input.f64"), input);
  scenecontrol_test::writeRows(dir.file("output.f64"), output);
  const ql_test::CommandResult oracle = ql_test::runPython(
      scenecontrol_test::testsDir() + "/forest_heights_oracle.py", {dir.file("input.f64"), dir.file("output.f64"), "1e-4"});
  // Printed on success too, so that the log shows the oracle's figures.
  std::printf("forest segmentation heights: %s", oracle.out.c_str());
  EXPECT_EQ(0, oracle.exitCode) << oracle.out << oracle.err;
}

}  // namespace
