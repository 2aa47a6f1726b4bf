// Both outdoor classifiers on the labelled street and forest, with the host's
// cloth simulation answering the true ground split: the ground labels, the
// tree labels against the truth and against the trivial labeller that calls
// every off-ground point a tree, the forest's heights against the terrain of
// its truth (numpy), and the same answers with 1 and 4 threads.
#include "LabelAlgScenes.h"
#include "QLX_LabelAlg/ClasssificationAlgOutdoorGround.h"
#include "QLX_LabelAlg/ClasssificationAlgOutdoorTreeGround.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"
#include "vkhost_testkit/ProjectModelSlots.h"

#include <QMap>
#include <QString>

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace code = ql::survey::truth_code;

struct OutdoorScene {
  ql::survey::LabelledScene scene;
  std::vector<std::uint8_t> truth;
  std::vector<int> ground, offGround;  // the true split, in point order
};

ql::survey::LabelledSceneOptions outdoorOptions(const std::string& name) {
  ql::survey::LabelledSceneOptions options;
  options.scene = name;
  options.spacing_m = 0.1;
  options.trees = 20;
  options.relief_m = 3.0;
  options.threads = 4;
  return options;
}

// Made once per scene for the whole executable.
const OutdoorScene& outdoorScene(const std::string& name) {
  static std::map<std::string, std::unique_ptr<OutdoorScene>> scenes;
  std::unique_ptr<OutdoorScene>& s = scenes[name];
  if (!s) {
    s = std::make_unique<OutdoorScene>();
    s->scene = labelalg_test::makeScene(outdoorOptions(name));
    s->truth = labelalg_test::truthCodes(s->scene);
    for (std::size_t i = 0; i < s->truth.size(); ++i)
      (s->truth[i] == code::kGround ? s->ground : s->offGround).push_back(static_cast<int>(i));
  }
  return *s;
}

std::vector<float> outdoorGroundLabels(const OutdoorScene& s, int threads) {
  auto cloud = labelalg_test::hostCloud(s.scene);
  vkhost_testkit::ProjectModelSlots hostSlots;
  hostSlots.scriptCsf({0, s.ground, s.offGround, {}});
  ClasssificationAlgOutdoorGround::ClassificationAlgParams p;
  p.hobject = static_cast<vkHObject*>(cloud.get());
  p.settings = QMap<QString, QString>{{"GROUND", "1"}, {"TREES", "1"}, {"RESOLUTION", "0.5"}};
  omp_set_num_threads(threads);
  testing::internal::CaptureStdout();
  const std::any result = ClasssificationAlgOutdoorGround().classify(p);
  testing::internal::GetCapturedStdout();
  omp_set_num_threads(4);
  EXPECT_EQ(cloud.get(), std::any_cast<vkPointCloud*>(result));
  const vkScalarField* field = cloud->getScalarField(cloud->getScalarFieldIndexByName("Classification"));
  return field ? field->values() : std::vector<float>();
}

std::unique_ptr<vkPointCloud> outdoorTreeGround(const OutdoorScene& s, int threads) {
  auto cloud = labelalg_test::hostCloud(s.scene);
  vkhost_testkit::ProjectModelSlots hostSlots;
  hostSlots.scriptCsf({0, s.ground, s.offGround, {}});
  ClasssificationAlgOutdoorTreeGround::ClassificationAlgParams p;
  p.clothResolution = 0.5;
  p.classThreshold = 0.5;
  p.normalizeParam1 = 100.0;
  p.normalizeParam2 = 0.2;
  p.cloud = cloud.get();
  p.status = 0;
  omp_set_num_threads(threads);
  const std::any result = ClasssificationAlgOutdoorTreeGround().classify(p);
  omp_set_num_threads(4);
  return std::unique_ptr<vkPointCloud>(std::any_cast<vkPointCloud*>(result));
}

TEST(OutdoorScenes, GroundClassifierLabelsGroundAndTrees) {
  // The density band also takes building fronts and the poles and cars
  // beside the street's trees (measured precision 51 %: of the 3 labels
  // 116 000 fall on buildings and 10 900 on poles and cars); the bound is
  // the measured figure less 5 points. The forest has nothing off the ground
  // but trees, so there the trivial labeller is perfect and the tree F1 is
  // held at its measured 95.8 less 5 points instead.
  struct Case {
    std::string scene;
    double crownRecall;    // % of crown points labelled 3
    double treePrecision;  // % of the points labelled 3 that are trunk or crown
    double minimumF1;      // % (0: must beat the trivial labeller)
  };
  const std::vector<Case> cases = {{"street", 80.0, 45.9, 0.0}, {"forest", 80.0, 70.0, 90.8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    const OutdoorScene& s = outdoorScene(c.scene);
    const std::vector<float> labels = outdoorGroundLabels(s, 4);
    ASSERT_EQ(s.truth.size(), labels.size());
    std::vector<std::uint8_t> result(labels.size()), trivial(labels.size());
    std::size_t ground = 0, groundAs1 = 0, crown = 0, crownAs3 = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      result[i] = static_cast<std::uint8_t>(labels[i]);
      trivial[i] = s.truth[i] == code::kGround ? 1 : 3;
      if (s.truth[i] == code::kGround) {
        ++ground;
        groundAs1 += labels[i] == 1.0f;
      }
      if (s.truth[i] == code::kCrown) {
        ++crown;
        crownAs3 += labels[i] == 3.0f;
      }
    }
    ASSERT_GT(crown, 0u);
    std::size_t buildingAs3 = 0, otherAs3 = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      buildingAs3 += labels[i] == 3.0f && s.truth[i] == code::kBuilding;
      otherAs3 += labels[i] == 3.0f && s.truth[i] == code::kOther;
    }
    const auto tree = labelalg_test::score("tree", {3}, {code::kTrunk, code::kCrown}, result, s.truth);
    const auto baseline = labelalg_test::score("tree", {3}, {code::kTrunk, code::kCrown}, trivial, s.truth);
    const double groundShare = 100.0 * static_cast<double>(groundAs1) / static_cast<double>(ground);
    const double crownShare = 100.0 * static_cast<double>(crownAs3) / static_cast<double>(crown);
    std::printf(
        "%s: %zu points; ground as 1 %.2f %%; crown as 3 %.2f %%; precision of 3 %.2f %% (3 on buildings "
        "%zu, on poles and cars %zu); tree F1 %.2f (every off-ground point 3: %.2f)\n",
        c.scene.c_str(), labels.size(), groundShare, crownShare, tree.precision, buildingAs3, otherAs3,
        tree.f1, baseline.f1);
    EXPECT_EQ(ground, groundAs1);
    EXPECT_GE(crownShare, c.crownRecall);
    EXPECT_GE(tree.precision, c.treePrecision);
    if (c.minimumF1 > 0.0)
      EXPECT_GE(tree.f1, c.minimumF1);
    else
      EXPECT_GT(tree.f1, baseline.f1);
  }
}

TEST(OutdoorScenes, TreeGroundHeightsFollowTheForestTerrain) {
  const OutdoorScene& s = outdoorScene("forest");
  const std::unique_ptr<vkPointCloud> merged = outdoorTreeGround(s, 4);
  ASSERT_NE(nullptr, merged);
  ASSERT_EQ(s.truth.size(), merged->size());
  const vkScalarField* offsets = merged->getScalarField(merged->getScalarFieldIndexByName("Normalization"));
  ASSERT_NE(nullptr, offsets);

  // Rows x, y, z before the step (height - offset), offset: the oracle
  // compares z + offset with the scene z less the truth's terrain.
  test_support::TempDir dir("outdoor_heights");
  ql::survey::LabelledFiles files;
  std::string error;
  ASSERT_TRUE(ql::survey::writeLabelledScene(s.scene, dir.path, "forest", false, &files, &error)) << error;
  const std::string rows = dir.file("heights.f64");
  {
    std::ofstream out(rows, std::ios::binary);
    for (unsigned i = 0; i < merged->size(); ++i) {
      const CCVector3 p = *merged->getPoint(i);
      const double offset = offsets->getValue(i);
      const double r[4] = {p.x, p.y, p.z - offset, offset};
      out.write(reinterpret_cast<const char*>(r), sizeof r);
    }
  }
  const char* testsDir = std::getenv("QL_FOREST_TESTS_DIR");
  ASSERT_NE(nullptr, testsDir) << "QL_FOREST_TESTS_DIR names the forestry tests' folder";
  const ql_test::CommandResult oracle = ql_test::runPython(std::filesystem::path(testsDir) / "height_oracle.py",
                                                           {files.truth_path, rows, "0.05"});
  std::printf("forest heights: %s", oracle.out.c_str());
  // "points N max_dev D p99 P beyond B": at most 1 % beyond 5 cm.
  unsigned long points = 0, beyond = 0;
  double maxDev = 0.0, p99 = 0.0;
  ASSERT_EQ(4, std::sscanf(oracle.out.c_str(), "points %lu max_dev %lf p99 %lf beyond %lu", &points, &maxDev, &p99,
                           &beyond))
      << oracle.out << oracle.err;
  EXPECT_EQ(merged->size(), points);
  EXPECT_LE(p99, 0.05);
  EXPECT_LE(100 * beyond, points);
}

TEST(OutdoorScenes, OneAndFourThreadsAgree) {
  const OutdoorScene& s = outdoorScene("forest");
  EXPECT_EQ(outdoorGroundLabels(s, 1), outdoorGroundLabels(s, 4));
  const std::unique_ptr<vkPointCloud> one = outdoorTreeGround(s, 1);
  const std::unique_ptr<vkPointCloud> four = outdoorTreeGround(s, 4);
  ASSERT_NE(nullptr, one);
  ASSERT_NE(nullptr, four);
  ASSERT_EQ(one->size(), four->size());
  for (unsigned i = 0; i < one->size(); ++i)
    ASSERT_EQ(*one->getPoint(i), *four->getPoint(i)) << i;
  for (const char* name : {"Normalization", "Classification"})
    EXPECT_EQ(one->getScalarField(one->getScalarFieldIndexByName(name))->values(),
              four->getScalarField(four->getScalarFieldIndexByName(name))->values())
        << name;
}

}  // namespace
