// Canopy refinement on the one-tree forest of the labelled scenes, with the
// host run scripted to label the true trunk 3 and everything else 2.
#include "LabelAlgScenes.h"
#include "QLX_LabelAlg/ClasssificationAlgCanupo.h"
#include "vkhost_testkit/ProjectModelSlots.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The scripted host run puts its labels into the cloud during classify, the refinement rewrites
// them, and the result is read back from the same cloud. Both label sets are then scored against
// the truth, so the test measures what the refinement adds to the host's answer.
TEST(CanopyForest, RefinementLabelsTrunkAndCrownAndBeatsTheHostLabels) {
  namespace code = ql::survey::truth_code;
  ql::survey::LabelledSceneOptions options;
  options.scene = "forest";
  options.trees = 1;
  // The height band assumes level ground around the tree.
  options.relief_m = 0.0;
  const ql::survey::LabelledScene scene = labelalg_test::makeScene(options);
  const std::vector<std::uint8_t> truth = labelalg_test::truthCodes(scene);
  auto cloud = labelalg_test::hostCloud(scene);

  std::vector<float> hostLabels(truth.size());
  std::vector<std::uint8_t> hostCodes(truth.size());
  for (std::size_t i = 0; i < truth.size(); ++i) {
    // Crown points start as 2, so the host labels miss the whole crown and the refinement has to
    // bring it to 3.
    hostCodes[i] = truth[i] == code::kTrunk ? 3 : 2;
    hostLabels[i] = hostCodes[i];
  }
  vkhost_testkit::ProjectModelSlots hostSlots;
  // The first flag lets the refinement follow the host run, the second makes that run succeed.
  hostSlots.scriptCanupo({true, true, hostLabels});
  ClasssificationAlgCanupo::ClassificationAlgParams p;
  p.params = ClasssificationAlgCanupo::ClassifyParams();
  p.runArgument = QString("forest.prm");
  p.runFlag = false;
  p.cloud = cloud.get();
  ASSERT_EQ(1, std::any_cast<int>(ClasssificationAlgCanupo().classify(p)));

  const std::vector<std::uint8_t> refined = labelalg_test::resultCodes(*cloud);
  // The loop indexes both lists with the same i, so a length mismatch must stop the test here.
  ASSERT_EQ(truth.size(), refined.size());
  std::size_t tree = 0, treeAs3 = 0, ground = 0, groundAs2 = 0;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    ASSERT_TRUE(refined[i] == 2 || refined[i] == 3) << i;
    if (truth[i] == code::kTrunk || truth[i] == code::kCrown) {
      ++tree;
      treeAs3 += refined[i] == 3;
    } else {
      // Any truth code other than trunk or crown counts as ground.
      ++ground;
      groundAs2 += refined[i] == 2;
    }
  }
  // Without a tree point the share below would divide by zero.
  ASSERT_GT(tree, 0u);
  const double treeShare = 100.0 * static_cast<double>(treeAs3) / static_cast<double>(tree);
  const double groundShare = 100.0 * static_cast<double>(groundAs2) / static_cast<double>(ground);
  EXPECT_GE(treeShare, 95.0);
  EXPECT_GE(groundShare, 95.0);

  // Label 3 is matched against trunk and crown together, for both label sets.
  const auto before = labelalg_test::score("tree", {3}, {code::kTrunk, code::kCrown}, hostCodes, truth);
  const auto after = labelalg_test::score("tree", {3}, {code::kTrunk, code::kCrown}, refined, truth);
  EXPECT_GT(after.f1, before.f1);
  std::printf("trunk and crown as 3: %.2f %%, ground as 2: %.2f %%; tree F1 %.2f (host labels %.2f)\n", treeShare,
              groundShare, after.f1, before.f1);
}

}  // namespace
