// Height normalisation of a generated forest (ground as the first cloud,
// trunks and crowns as the second); the heights are checked against the
// terrain formula of the scene's truth by the forestry tests' numpy oracle.
#include "SceneControlLabelled.h"
#include "SceneControlMessageCapture.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkPointCloud.h"

#include <ql_test/RecordingTestSupport.h>
#include <ql_test/RunCommand.h>

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using KT::SceneControl::VKHObjectControl;
namespace truth_code = ql::survey::truth_code;

// The forest is generated on the first call and kept for the whole run, so the tests share one
// const scene. A test can change the clouds it gets from normClouds() without touching those of
// another.
const ql::survey::LabelledScene& normForest() {
  static const ql::survey::LabelledScene scene = [] {
    ql::survey::LabelledSceneOptions options;
    options.scene = "forest";
    options.trees = 8;
    options.relief_m = 3.0;
    options.spacing_m = 0.1;
    return scenecontrol_test::labelledScene(options);
  }();
  return scene;
}

struct NormClouds {
  std::unique_ptr<vkPointCloud> ground;  // first cloud
  std::unique_ptr<vkPointCloud> trees;   // second cloud, with one point 0.5 m below the ground at its end
  std::vector<std::size_t> groundIndex, treeIndex;
};

// Normalising works in place: the first cloud grows by the second's points and both get new
// heights. A test that normalises twice therefore needs a fresh set from here for each run.
NormClouds normClouds() {
  NormClouds c;
  c.ground = scenecontrol_test::labelledHostCloud(normForest(), {truth_code::kGround}, &c.groundIndex);
  c.trees =
      scenecontrol_test::labelledHostCloud(normForest(), {truth_code::kTrunk, truth_code::kCrown}, &c.treeIndex);
  // The middle ground point is copied by value, so lowering it leaves the ground cloud as it was.
  // It must be appended last: the first test looks for it at index nB - 1 and leaves it out of the
  // oracle's rows.
  CCVector3 below = *c.ground->getPoint(c.ground->size() / 2);
  below.z -= 0.5f;
  c.trees->addPoint(below);
  return c;
}

const vkScalarField* normField(const vkPointCloud& cloud) {
  return cloud.getScalarField(cloud.getScalarFieldIndexByName("Normalization"));
}

TEST(HeightNormalize, HeightsFollowTheTerrainAndDenormalisingRestoresThem) {
  NormClouds c = normClouds();
  // Both clouds are rewritten in place, so their first heights survive in these copies alone. The
  // denormalised heights are compared with them at the end.
  const std::unique_ptr<vkPointCloud> groundBefore(c.ground->cloneThis());
  const std::unique_ptr<vkPointCloud> treesBefore(c.trees->cloneThis());
  const unsigned nA = c.ground->size(), nB = c.trees->size();
  ASSERT_GT(nA, 1000u);
  ASSERT_GT(nB, 1000u);

  VKHObjectControl control(nullptr);
  vkPointCloud* joined = control.pointCloudNormalize(c.ground.get(), c.trees.get());
  // The result is the first cloud itself and c.ground still owns it, so joined must not be
  // deleted.
  ASSERT_EQ(c.ground.get(), joined);
  ASSERT_EQ(nA + nB, joined->size());
  const vkScalarField* offsets = normField(*joined);
  const vkScalarField* treeOffsets = normField(*c.trees);
  ASSERT_NE(nullptr, offsets);
  ASSERT_NE(nullptr, treeOffsets);
  ASSERT_EQ(nA + nB, offsets->size());
  EXPECT_EQ(joined->getCurrentDisplayedScalarFieldIndex(), joined->getScalarFieldIndexByName("Normalization"));
  EXPECT_EQ(c.trees->getCurrentDisplayedScalarFieldIndex(), c.trees->getScalarFieldIndexByName("Normalization"));

  // Rows x, y, z before, height - z before: the oracle compares the height
  // with the scene z less the truth's terrain. The extra point below the
  // ground is left out (its height is clamped).
  std::vector<std::vector<double>> rows;
  // The joined cloud holds the ground points first and the tree points after them. With nA = 5 and
  // nB = 3, k runs from 0 to 6: k = 5 is tree point 0, and tree point 2, the lowered one, is not
  // reached.
  for (unsigned k = 0; k < nA + nB - 1; ++k) {
    const CCVector3& b = k < nA ? *groundBefore->getPoint(k) : *treesBefore->getPoint(k - nA);
    const CCVector3& p = *joined->getPoint(k);
    rows.push_back({b.x, b.y, b.z, static_cast<double>(p.z) - b.z});
  }
  for (unsigned k = 0; k < nB; ++k) {
    EXPECT_GE(c.trees->getPoint(k)->z, 0.0f) << k;
    EXPECT_EQ(*c.trees->getPoint(k), *joined->getPoint(nA + k)) << k;
    EXPECT_EQ(treeOffsets->getValue(k), offsets->getValue(nA + k)) << k;
  }
  // The point below the ground stands at 0 and holds minus its z.
  EXPECT_EQ(0.0f, c.trees->getPoint(nB - 1)->z);
  // The field holds what was added to z. A point at z = 1.25 that is clamped to 0 holds -1.25, and
  // denormalising gives back 0 - (-1.25) = 1.25.
  EXPECT_EQ(-treesBefore->getPoint(nB - 1)->z, treeOffsets->getValue(nB - 1));

  test_support::TempDir dir("norm_heights");
  ql::survey::LabelledFiles files;
  std::string error;
  ASSERT_TRUE(ql::survey::writeLabelledScene(normForest(), dir.path, "forest", false, &files, &error)) << error;
  scenecontrol_test::writeRows(dir.file("heights.f64"), rows);
  const ql_test::CommandResult oracle = ql_test::runPython(
      scenecontrol_test::testsDir() + "/../../platform/forest/tests/height_oracle.py",
      {files.truth_path, dir.file("heights.f64"), "0.05"});
  std::printf("forest heights: %s", oracle.out.c_str());
  EXPECT_EQ(0, oracle.exitCode) << oracle.out << oracle.err;

  EXPECT_TRUE(control.pointCloudDenormalize(joined));
  // The second cloud has points and a field of its own, so it needs its own call.
  EXPECT_TRUE(control.pointCloudDenormalize(c.trees.get()));
  for (unsigned k = 0; k < nA + nB; ++k) {
    const CCVector3& b = k < nA ? *groundBefore->getPoint(k) : *treesBefore->getPoint(k - nA);
    // z went through a float addition and its reversal and may differ by rounding; x is not
    // touched, so it is compared exactly.
    ASSERT_NEAR(b.z, joined->getPoint(k)->z, 1e-5) << k;
    ASSERT_EQ(b.x, joined->getPoint(k)->x) << k;
    if (k >= nA)
      ASSERT_NEAR(b.z, c.trees->getPoint(k - nA)->z, 1e-5) << k;
  }
}

TEST(HeightNormalize, FieldsThatExistedBeforeHoldTheTrueOffsets) {
  NormClouds fresh = normClouds();
  NormClouds old = normClouds();
  for (vkPointCloud* cloud : {old.ground.get(), old.trees.get()}) {
    const int index = cloud->addScalarField("Normalization");
    // The value 7 marks stale data. If it were kept or added to, an offset of -1.25 would read 7
    // or 5.75 and the fields would differ from those of the fresh clouds.
    cloud->getScalarField(index)->fill(7.0f);
  }
  const std::unique_ptr<vkPointCloud> before(old.ground->cloneThis());
  VKHObjectControl control(nullptr);
  ASSERT_NE(nullptr, control.pointCloudNormalize(fresh.ground.get(), fresh.trees.get()));
  ASSERT_NE(nullptr, control.pointCloudNormalize(old.ground.get(), old.trees.get()));
  EXPECT_EQ(normField(*fresh.ground)->values(), normField(*old.ground)->values());
  EXPECT_EQ(normField(*fresh.trees)->values(), normField(*old.trees)->values());
  ASSERT_TRUE(control.pointCloudDenormalize(old.ground.get()));
  for (unsigned k : {0u, 1u, before->size() - 1})
    EXPECT_NEAR(before->getPoint(k)->z, old.ground->getPoint(k)->z, 1e-5) << k;
}

TEST(HeightNormalize, DenormaliseOnlyWithAFieldOfOneValuePerPoint) {
  auto cloud = std::make_unique<vkPointCloud>("c");
  for (int i = 0; i < 5; ++i)
    cloud->addPoint(CCVector3(1.0f * i, 2.0f, 12.0f));
  const int index = cloud->addScalarField("Normalization");
  cloud->getScalarField(index)->fill(-10.5f);
  // Four values for five points make the field unusable. Were it applied, 12 - (-10.5) would give
  // 22.5; the call returns true and the heights stay at 12.
  ASSERT_TRUE(cloud->getScalarField(index)->resizeSafe(4));
  VKHObjectControl control(nullptr);
  EXPECT_TRUE(control.pointCloudDenormalize(cloud.get()));
  for (unsigned k = 0; k < cloud->size(); ++k)
    EXPECT_EQ(12.0f, cloud->getPoint(k)->z) << k;

  // Without the field: it is made (zeros), the heights stay.
  auto bare = std::make_unique<vkPointCloud>("bare");
  bare->addPoint(CCVector3(0.0f, 0.0f, 3.0f));
  EXPECT_TRUE(control.pointCloudDenormalize(bare.get()));
  ASSERT_NE(nullptr, normField(*bare));
  EXPECT_EQ(1u, normField(*bare)->size());
  EXPECT_EQ(3.0f, bare->getPoint(0)->z);
  EXPECT_TRUE(control.pointCloudDenormalize(nullptr));
}

TEST(HeightNormalize, RefusalsChangeNothing) {
  NormClouds c = normClouds();
  auto empty = std::make_unique<vkPointCloud>("empty");
  VKHObjectControl control(nullptr);
  EXPECT_EQ(nullptr, control.pointCloudNormalize(nullptr, c.trees.get()));
  EXPECT_EQ(nullptr, control.pointCloudNormalize(c.ground.get(), nullptr));

  // A first cloud without points: the terrain fails (-1).
  const std::unique_ptr<vkPointCloud> before(c.trees->cloneThis());
  // The capture begins after the two null calls, so the single entry expected below comes from the
  // empty cloud.
  scenecontrol_test::QtMessageCapture capture;
  EXPECT_EQ(nullptr, control.pointCloudNormalize(empty.get(), c.trees.get()));
  ASSERT_EQ(1u, capture.entries().size());
  EXPECT_EQ(QString("exe normlized is error  -1"), capture.entries().front().text);
  EXPECT_EQ(0u, empty->size());
  // An index of -1 means no such field: the refused call left no half-made field on the second
  // cloud.
  EXPECT_EQ(-1, c.trees->getScalarFieldIndexByName("Normalization"));
  for (unsigned k = 0; k < c.trees->size(); ++k)
    ASSERT_EQ(*before->getPoint(k), *c.trees->getPoint(k)) << k;
}

TEST(HeightNormalize, OneAndFourThreadsAgree) {
  std::vector<std::unique_ptr<vkPointCloud>> results;
  for (int threads : {1, 4}) {
    NormClouds c = normClouds();
    omp_set_num_threads(threads);
    VKHObjectControl control(nullptr);
    ASSERT_NE(nullptr, control.pointCloudNormalize(c.ground.get(), c.trees.get()));
    // After normalising, the first cloud holds the trees as well, so keeping it alone is enough to
    // compare both.
    results.push_back(std::move(c.ground));
  }
  // The thread count outlives the test, so it is set to the number of processors for the tests
  // that follow.
  omp_set_num_threads(omp_get_num_procs());
  ASSERT_EQ(results[0]->size(), results[1]->size());
  for (unsigned k = 0; k < results[0]->size(); ++k)
    ASSERT_EQ(*results[0]->getPoint(k), *results[1]->getPoint(k)) << k;
  EXPECT_EQ(normField(*results[0])->values(), normField(*results[1])->values());
}

}  // namespace
