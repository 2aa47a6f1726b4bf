// The indoor classifier on a small synthetic room: labels per patch
// direction, the enabled labels, the field it writes, the result list and
// the failures.
#include "QLX_LabelAlg/ClassificationIndoorAlg.h"
#include "vkHObject.h"
#include "vkhostTesting.h"
#include "vkhost_testkit/CloudBuilder.h"
#include "vkhost_testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Planes sampled at 5 cm, apart from each other, around the origin (the
// sensor): a 3 x 3 m floor at z = -1.5, a ceiling at z = 1.2, a wall at
// x = 2, and a 1 x 1 m floor patch 10 m away (400 points, too small).
struct IndoorRoom {
  // points[i] and truth[i] belong together; add is what keeps the two the same length.
  std::vector<CCVector3> points;
  std::vector<int> truth;  // 13, 14, 12, or 0 for the small patch
  // Adds 3600 floor, 3600 ceiling, 2400 wall and 400 small-patch points, 10000 in all. The lift
  // moves every height alike, so the shape stays the same and just its position to the sensor
  // changes.
  explicit IndoorRoom(float lift = 0.0f) {
    for (int i = 0; i < 60; ++i)
      for (int j = 0; j < 60; ++j) {
        // The samples run from -1.475 to -1.475 + 59 x 0.05 = 1.475, centred on the origin.
        const float u = -1.475f + 0.05f * static_cast<float>(i), v = -1.475f + 0.05f * static_cast<float>(j);
        add(u, v, -1.5f + lift, 13);
        add(u, v, 1.2f + lift, 14);
      }
    // The wall covers z = -1.0 to 0.95 at x = 2, which leaves gaps of 0.5 m to the floor, 0.25 m
    // to the ceiling and over 0.5 m sideways. The planes therefore cannot grow into one patch.
    for (int j = 0; j < 60; ++j)
      for (int k = 0; k < 40; ++k)
        add(2.0f, -1.475f + 0.05f * static_cast<float>(j), -1.0f + 0.05f * static_cast<float>(k) + lift, 12);
    // Same height and direction as the floor but about 8.5 m from its edge, so its 400 points form
    // a patch of their own and must stay 0.
    for (int i = 0; i < 20; ++i)
      for (int j = 0; j < 20; ++j)
        add(10.025f + 0.05f * static_cast<float>(i), 0.025f + 0.05f * static_cast<float>(j), -1.5f + lift, 0);
  }
  void add(float x, float y, float z, int label) {
    points.emplace_back(x, y, z);
    truth.push_back(label);
  }
};

struct IndoorRun {
  bool result = false;
  std::string console;
};

// Runs the classifier on the entity and returns its answer with the console text. A null results
// pointer is passed on as it is, which the failure test uses.
IndoorRun runIndoor(vkHObject* entity, std::vector<vkPointCloud*>* results, std::vector<int> enabled) {
  ClassificationIndoorAlg::ClassificationAlgParams p;
  p.resultClouds = results;
  p.enabledLabels = std::move(enabled);
  p.entity = entity;
  IndoorRun run;
  testing::internal::CaptureStdout();
  run.result = std::any_cast<bool>(ClassificationIndoorAlg().classify(p));
  // Ends the capture, which has to happen before the next run because googletest allows one stdout
  // capture at a time.
  run.console = testing::internal::GetCapturedStdout();
  return run;
}

const vkScalarField* indoorField(const vkPointCloud& cloud) {
  return cloud.getScalarField(cloud.getScalarFieldIndexByName("Classification"));
}

// The four progress texts follow each other without a separator or line break.
const char kIndoorConsole[] =
    "Start performing feature extraction!perform algorithmic feature extraction!"
    "feature algorithm extraction completed!algorithm execution ends!";

TEST(IndoorClassifier, PatchesGetTheirDirectionLabelWhereEnabled) {
  struct Case {
    std::string name;
    std::vector<int> enabled;
    float lift;
    bool existingField;
  };
  const std::vector<Case> cases = {
      {"all enabled", {12, 13, 14}, 0.0f, false},
      {"only 13 enabled", {13}, 0.0f, false},
      {"none enabled", {}, 0.0f, false},
      {"lifted by 20 m: recentred first", {12, 13, 14}, 20.0f, false},
      {"pre-existing field is zeroed", {12, 13, 14}, 0.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a lift of 20 the floor lies at 18.5 and the ceiling at 21.2, both above the sensor at
    // the origin. Only after recentring do they face it from opposite sides and get 13 and 14.
    const IndoorRoom room(c.lift);
    vkhost_testkit::CloudBuilder builder;
    builder.points(room.points);
    if (c.existingField)
      builder.field("Classification", std::vector<float>(room.points.size(), 7.0f));
    auto cloud = builder.build();
    // Hidden beforehand, so that the check below proves the run makes the cloud visible.
    cloud->setVisible(false);
    std::vector<vkPointCloud*> results;
    const IndoorRun run = runIndoor(cloud.get(), &results, c.enabled);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(kIndoorConsole, run.console);
    EXPECT_TRUE(cloud->isVisible());
    EXPECT_EQ(std::vector<vkPointCloud*>{cloud.get()}, results);
    const vkScalarField* field = indoorField(*cloud);
    ASSERT_NE(nullptr, field);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < room.points.size(); ++i) {
      const int label = room.truth[i];
      const bool enabled = std::find(c.enabled.begin(), c.enabled.end(), label) != c.enabled.end();
      // Adds 1 for each mismatch, giving one figure instead of up to 10000 failure messages.
      // Small-patch points have label 0 and are expected to be 0 in each case.
      wrong += field->getValue(i) != static_cast<float>(enabled ? label : 0);
    }
    EXPECT_EQ(0u, wrong);
    // The largest enabled label is the expected maximum: 14 with all, 13 with just the floor. An
    // empty list has no maximum element, hence the separate 0.
    const float top = c.enabled.empty() ? 0.0f : static_cast<float>(*std::max_element(c.enabled.begin(), c.enabled.end()));
    EXPECT_EQ(top, field->getMax()) << "range recomputed";
  }
}

TEST(IndoorClassifier, SecondCallAppendsTheCloudAgain) {
  auto cloud = vkhost_testkit::CloudBuilder().points(IndoorRoom().points).build();
  std::vector<vkPointCloud*> results;
  ASSERT_TRUE(runIndoor(cloud.get(), &results, {12, 13, 14}).result);
  // A copy, because the second run writes into the same field; the final count of one field
  // confirms the reuse.
  const std::vector<float> first = indoorField(*cloud)->values();
  ASSERT_TRUE(runIndoor(cloud.get(), &results, {12, 13, 14}).result);
  EXPECT_EQ(std::vector<vkPointCloud*>(2, cloud.get()), results);
  EXPECT_EQ(first, indoorField(*cloud)->values());
  EXPECT_EQ(1u, cloud->getNumberOfScalarFields());
}

TEST(IndoorClassifier, FailuresLeaveCloudAndListUntouched) {
  const IndoorRoom room;
  vkHObject notACloud("folder");
  auto empty = vkhost_testkit::CloudBuilder().build();
  vkhost_testkit::CloudBuilder few;  // one patch of 400 thinned points: too small
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j)
      few.point(0.025f + 0.05f * static_cast<float>(i), 0.025f + 0.05f * static_cast<float>(j), -1.0f);
  auto small = few.build();
  // Would classify well with a list, so its failure comes from the null result list alone.
  auto good = vkhost_testkit::CloudBuilder().points(room.points).build();
  struct Case {
    std::string name;
    vkHObject* entity;
    bool withList;
  };
  const std::vector<Case> cases = {
      {"entity is no cloud", &notACloud, true},
      {"null entity", nullptr, true},
      {"empty cloud", empty.get(), true},
      {"no patch of 500 thinned points", small.get(), true},
      {"null result list", good.get(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<vkPointCloud*> results;
    EXPECT_FALSE(runIndoor(c.entity, c.withList ? &results : nullptr, {12, 13, 14}).result);
    EXPECT_TRUE(results.empty());
  }
  // The good cloud is included: the missing list has to be noticed before a field is added.
  for (vkPointCloud* cloud : {empty.get(), small.get(), good.get()})
    EXPECT_EQ(-1, cloud->getScalarFieldIndexByName("Classification"));
}

TEST(IndoorClassifier, FieldThatCannotBeAddedIsNotEnoughMemory) {
  auto cloud = vkhost_testkit::CloudBuilder().points(IndoorRoom().points).build();
  vkhost_testkit::LogCapture log;
  std::vector<vkPointCloud*> results;
  // Armed just before the run, so that the classifier's new field is the allocation that fails.
  vkhost::testing::FailNextAllocation(vkhost::testing::AllocationKind::ScalarField);
  const IndoorRun run = runIndoor(cloud.get(), &results, {12, 13, 14});
  // A count of 0 disarms the failure, so an unused one cannot hit a later test.
  vkhost::testing::FailNextAllocation(vkhost::testing::AllocationKind::ScalarField, 0);
  EXPECT_FALSE(run.result);
  EXPECT_TRUE(log.contains("Not enough memory", vkLog::LOG_ERROR));
  EXPECT_EQ(-1, cloud->getScalarFieldIndexByName("Classification"));
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(std::string::npos, run.console.find("algorithm execution ends!"));
}

}  // namespace
