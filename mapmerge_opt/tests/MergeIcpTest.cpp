// The host-cloud ICP call: the temporary distance field, the partial-overlap
// cut below a ratio of 0.8, mesh models, weights and registration errors.
#include "MergeRunTestSupport.h"

#include "vkGenericMesh.h"
#include "vkhost_testkit/CloudBuilder.h"
#include "vkhost_testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

namespace {

using merge_test::Stages;
using VKCoreLib::ICPRegistrationTools;
using vkhost_testkit::CloudBuilder;
using vkhost_testkit::LogCapture;

// A 40 x 40 grid at 0.25 m on z = 0.
std::unique_ptr<vkPointCloud> gridModel() {
  CloudBuilder b("model");
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 40; ++j) b.point(0.25f * i, 0.25f * j, 0.0f);
  return b.build();
}

// n points over grid points, point k at height heights[k]: its distance to
// the grid (the grid point below it; neighbours are farther).
std::unique_ptr<vkPointCloud> dataAbove(const std::vector<float>& heights) {
  CloudBuilder b("data");
  for (std::size_t k = 0; k < heights.size(); ++k) {
    const std::size_t g = (k * 7) % 1600;
    b.point(0.25f * static_cast<float>(g / 40), 0.25f * static_cast<float>(g % 40), heights[k]);
  }
  return b.build();
}

// Distinct heights 1, 2, ... n mm in shuffled order.
std::vector<float> shuffledHeights(std::size_t n) {
  std::vector<float> h(n);
  std::iota(h.begin(), h.end(), 1.0f);
  for (float& v : h) v *= 0.001f;
  std::shuffle(h.begin(), h.end(), std::mt19937(11));
  return h;
}

ICPRegistrationTools::Parameters withRatio(double ratio) {
  ICPRegistrationTools::Parameters p;
  p.nbMaxIterations = 5;
  p.samplingLimit = 50000;
  p.finalOverlapRatio = ratio;
  return p;
}

struct Call {
  vkGLMatrix transform;
  double scale = -1.0;
  double error = -1.0;
  unsigned count = 0;
  bool ok = false;
};

Call callIcp(vkHObject* data, vkHObject* model, const ICPRegistrationTools::Parameters& p, bool dataWeights = false,
             bool modelWeights = false) {
  mapmerge_opt merge;
  Call c;
  c.transform(0, 3) = 42.0f;  // shows whether the transform was written
  c.ok = Stages::icp(merge, data, model, c.transform, c.scale, c.error, c.count, p, dataWeights, modelWeights);
  return c;
}

std::string partialOverlapMessage(const LogCapture& log) {
  for (const auto& e : log.entries())
    if (e.level == vkLog::LOG_STANDARD && e.text.startsWith("[ICP][Partial overlap]")) return e.text.toStdString();
  return {};
}

// The limit is the distance at trunc((ratio + 0.2) * count) - 1, the
// percentage is truncated, and the ratio handed on (ratio * count / kept)
// makes the registration keep ratio * count pairs.
TEST(MergeIcp, PartialOverlapKeepsTheNearestPoints) {
  struct Case {
    std::size_t count;
    const char* message;
    unsigned pairs;
  };
  const Case cases[] = {
      {1000, "[ICP][Partial overlap] Selecting 700 points out of 1000 (70%) for registration", 500},
      {998, "[ICP][Partial overlap] Selecting 698 points out of 998 (69%) for registration", 499},
  };
  auto model = gridModel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    auto data = dataAbove(shuffledHeights(c.count));
    LogCapture log;
    const Call call = callIcp(data.get(), model.get(), withRatio(0.5));
    ASSERT_TRUE(call.ok);
    EXPECT_EQ(partialOverlapMessage(log), c.message);
    EXPECT_EQ(call.count, c.pairs);
    EXPECT_EQ(call.scale, 1.0);
    EXPECT_NE(call.transform(0, 3), 42.0f) << "applied";
  }
}

// The data cloud gets its fields, current index and display flags back; the
// registration worked in a field of its own.
TEST(MergeIcp, TemporaryFieldComesAndGoes) {
  auto model = gridModel();
  const std::vector<float> heights = shuffledHeights(500);
  auto data = dataAbove(heights);
  const std::vector<float> a(500, 1.0f), b(500, 2.0f);
  for (const auto& [name, values] : {std::pair<std::string, std::vector<float>>{"a", a}, {"b", b}}) {
    const int index = data->addScalarField(name);
    for (unsigned i = 0; i < 500; ++i) data->getScalarField(index)->setValue(i, values[i]);
  }
  data->setCurrentScalarField(1);
  data->setCurrentDisplayedScalarField(0);
  data->setVisible(false);
  data->showSF(true);

  for (double ratio : {0.5, 0.99}) {
    SCOPED_TRACE(ratio);
    ASSERT_TRUE(callIcp(data.get(), model.get(), withRatio(ratio)).ok);
    ASSERT_EQ(data->getNumberOfScalarFields(), 2u);
    EXPECT_EQ(data->getScalarFieldIndexByName("RegistrationDistances"), -1);
    EXPECT_EQ(data->getCurrentInScalarFieldIndex(), 1);
    EXPECT_EQ(data->getCurrentOutScalarFieldIndex(), 1);
    EXPECT_EQ(data->getCurrentDisplayedScalarFieldIndex(), 0);
    EXPECT_FALSE(data->isVisible());
    EXPECT_TRUE(data->sfShown());
    EXPECT_EQ(data->getScalarField(0)->values(), a);
    EXPECT_EQ(data->getScalarField(1)->values(), b);
  }
}

// Points lying on a mesh are all at distance 0 from it, so the cut keeps
// them all; distances to its four vertices would keep 70 %.
TEST(MergeIcp, MeshModelCutsByDistanceToTheTriangles) {
  vkPointCloud vertices;
  for (const CCVector3& v : {CCVector3(-10, -10, 0), CCVector3(20, -10, 0), CCVector3(20, 20, 0), CCVector3(-10, 20, 0)})
    vertices.addPoint(v);
  vkMesh mesh(&vertices);
  ASSERT_TRUE(mesh.addTriangle(0, 1, 2));
  ASSERT_TRUE(mesh.addTriangle(0, 2, 3));
  auto data = dataAbove(std::vector<float>(1000, 0.0f));
  LogCapture log;
  EXPECT_TRUE(callIcp(data.get(), &mesh, withRatio(0.5)).ok);
  EXPECT_EQ(partialOverlapMessage(log),
            "[ICP][Partial overlap] Selecting 1000 points out of 1000 (100%) for registration");
}

TEST(MergeIcp, RegistrationErrorIsLoggedAndReturnsFalse) {
  vkPointCloud empty;
  auto data = dataAbove(shuffledHeights(50));
  LogCapture log;
  const Call call = callIcp(data.get(), &empty, withRatio(0.99));
  EXPECT_FALSE(call.ok);
  EXPECT_TRUE(log.contains(QString("Registration failed: an error occurred (code %1)")
                               .arg(int(ICPRegistrationTools::ICP_ERROR_INVALID_INPUT)),
                           vkLog::LOG_ERROR));
  EXPECT_EQ(call.transform(0, 3), 42.0f);
  EXPECT_EQ(call.scale, -1.0);
  EXPECT_EQ(data->getNumberOfScalarFields(), 0u) << "temporary field removed";
}

// Weights come from displayed fields of host point clouds only; otherwise a
// warning says why none are used.
TEST(MergeIcp, WeightsWarnWhenNoDisplayedFieldExists) {
  auto model = gridModel();
  auto data = dataAbove(shuffledHeights(300));
  struct Case {
    bool dataWeights;
    bool modelWeights;
    const char* warning;
  };
  const Case cases[] = {
      {true, false, "[ICP] 'useDataSFAsWeights' is true but data has no displayed scalar field!"},
      {false, true, "[ICP] 'useModelSFAsWeights' is true but model has no displayed scalar field!"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_TRUE(callIcp(data.get(), model.get(), withRatio(0.99), c.dataWeights, c.modelWeights).ok);
    EXPECT_TRUE(log.contains(c.warning, vkLog::LOG_WARNING)) << c.warning;
  }
  // A displayed field of zero weights leaves no pair: nothing to apply.
  const int w = data->addScalarField("w");
  data->setCurrentDisplayedScalarField(w);
  LogCapture log;
  const Call call = callIcp(data.get(), model.get(), withRatio(0.99), true, false);
  EXPECT_TRUE(call.ok);
  EXPECT_EQ(call.transform(0, 3), 42.0f);
  EXPECT_TRUE(log.entries().empty());
}

TEST(MergeIcp, OverlapKeepsQueryPointsInOccupiedVoxels) {
  MergeCloud reference;
  for (int i = 0; i < 10; ++i) reference.push_back(pcl::PointXYZL{0.1f * i, 0.5f, 0.5f, 0u});
  reference.push_back(pcl::PointXYZL{std::nanf(""), 0.0f, 0.0f, 0u});
  MergeCloud query;
  const float far = 30.0f;
  for (float x : {0.45f, far, std::nanf(""), 0.05f, -far}) query.push_back(pcl::PointXYZL{x, 0.5f, 0.5f, 7u});
  mapmerge_opt merge;
  MergeCloud out;
  Stages::overlapped(merge, reference, query, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].x, 0.45f);
  EXPECT_EQ(out[1].x, 0.05f);
  EXPECT_EQ(out.width, 2u);
  EXPECT_EQ(out.height, 1u);
  MergeCloud none;
  Stages::overlapped(merge, MergeCloud(), query, none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
