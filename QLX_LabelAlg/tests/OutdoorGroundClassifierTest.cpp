// The outdoor ground classifier: which settings switch its steps on and what
// reaches the cloth simulation, the off-ground cloud that names its sources,
// a voxel mean's label, and the results of the failures.
#include "OutdoorTreeSteps.h"
#include "QLX_LabelAlg/ClasssificationAlgOutdoorGround.h"
#include "vkhost_testkit/CloudBuilder.h"
#include "vkhost_testkit/ProjectModelSlots.h"

#include <QMap>
#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using GroundParams = ClasssificationAlgOutdoorGround::ClassificationAlgParams;

// Ten points 10 m apart along x, z = i; "Classification" preset to 9.
std::unique_ptr<vkPointCloud> groundTestCloud(bool withField = true) {
  // The preset 9 is none of the labels written here (0, 1 and 3), so a 9 left afterwards marks a
  // point the classifier did not touch. Without the field a test can watch it being created.
  vkhost_testkit::CloudBuilder builder;
  for (int i = 0; i < 10; ++i)
    builder.point(10.0f * static_cast<float>(i), 0.0f, static_cast<float>(i));
  if (withField)
    builder.field("Classification", std::vector<float>(10, 9.0f));
  return builder.build();
}

// The object is stored as vkHObject*, even for a cloud, because classify asks for exactly that
// type; the last failure block shows a vkPointCloud* being refused.
GroundParams groundPayload(vkHObject* object, const QMap<QString, QString>& settings) {
  GroundParams p;
  p.hobject = object;
  p.settings = settings;
  return p;
}

std::vector<float> groundLabels(const vkPointCloud& cloud) {
  // A missing field gives an empty list, which differs from a field of zeros when compared.
  const vkScalarField* field = cloud.getScalarField(cloud.getScalarFieldIndexByName("Classification"));
  return field ? field->values() : std::vector<float>();
}

// Runs classify with standard output captured (the progress texts).
std::any groundRun(const GroundParams& p, std::string* out = nullptr) {
  testing::internal::CaptureStdout();
  std::any result;
  try {
    result = ClasssificationAlgOutdoorGround().classify(p);
  } catch (...) {
    // Ends the capture before passing the exception on, since the next run could not start one
    // while this is open.
    testing::internal::GetCapturedStdout();
    throw;
  }
  const std::string text = testing::internal::GetCapturedStdout();
  if (out)
    *out = text;
  return result;
}

TEST(OutdoorGroundClassifier, SettingsSwitchTheStepsAndReachTheClothSimulation) {
  struct Case {
    std::string what;
    QMap<QString, QString> settings;
    bool groundRuns;
    QMap<QVariant, QVariant> csf;  // the map the host gets
  };
  // Numbers missing from the settings still reach the host, as zeros: two doubles and an int. This
  // differs from the cloth classifier's own map, which leaves absent fields out.
  QMap<QVariant, QVariant> allAbsent;
  allAbsent.insert(QString("cloth_resolution"), 0.0);
  allAbsent.insert(QString("class_threshold"), 0.0);
  allAbsent.insert(QString("rigidness"), 0);
  QMap<QVariant, QVariant> given;
  given.insert(QString("cloth_resolution"), 0.5);
  given.insert(QString("class_threshold"), 0.25);
  given.insert(QString("rigidness"), 3);
  // The step is switched on by the exact text "1" under the exact key. " 1" and "1 " would both
  // convert to the number 1, yet they leave it off.
  const std::vector<Case> cases = {
      {"1 with nothing else", {{"GROUND", "1"}}, true, allAbsent},
      {"1 with the numbers",
       {{"GROUND", "1"}, {"RESOLUTION", "0.5"}, {"THRESHOLD", "0.25"}, {"GROUNDTYPE", "3"}},
       true,
       given},
      {"blank before 1", {{"GROUND", " 1"}, {"RESOLUTION", "0.5"}}, false, {}},
      {"1 and a blank", {{"GROUND", "1 "}}, false, {}},
      {"yes", {{"GROUND", "yes"}}, false, {}},
      {"absent", {{"RESOLUTION", "0.5"}}, false, {}},
      {"lower-case key", {{"ground", "1"}}, false, {}},
      {"trees without ground", {{"TREES", "1"}}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cloud = groundTestCloud();
    vkhost_testkit::ProjectModelSlots hostSlots;
    hostSlots.scriptCsf({0, {0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}, {}});
    const std::any result = groundRun(groundPayload(cloud.get(), c.settings));
    ASSERT_EQ(typeid(vkPointCloud*), result.type());
    EXPECT_EQ(cloud.get(), std::any_cast<vkPointCloud*>(result));
    const auto calls = hostSlots.csfCalls();
    ASSERT_EQ(c.groundRuns ? 1u : 0u, calls.size());
    const std::vector<float> labels = groundLabels(*cloud);
    // With the ground step off the host is not asked, and an existing field keeps its nines, even
    // when TREES is set.
    if (!c.groundRuns) {
      EXPECT_EQ(std::vector<float>(10, 9.0f), labels);
      continue;
    }
    EXPECT_EQ(c.csf.keys(), calls[0].settings.keys());
    for (auto it = c.csf.begin(); it != c.csf.end(); ++it) {
      const QVariant got = calls[0].settings.value(it.key());
      // Type and value are compared separately because QVariant would treat the int 0 and the
      // double 0.0 as equal.
      EXPECT_EQ(it.value().type(), got.type()) << it.key().toString().toStdString();
      EXPECT_EQ(it.value(), got) << it.key().toString().toStdString();
    }
    // Scripted ground points 0 to 4 become 1, off-ground points 5 to 9 become 0 while the tree
    // step is off.
    EXPECT_EQ(std::vector<float>({1, 1, 1, 1, 1, 0, 0, 0, 0, 0}), labels);
  }
}

TEST(OutdoorGroundClassifier, TreesWithoutGroundCreatesTheFieldOnly) {
  auto cloud = groundTestCloud(false);
  // Hidden first, to show that the run makes the cloud visible although no step labels anything.
  cloud->setVisible(false);
  vkhost_testkit::ProjectModelSlots hostSlots;
  std::string out;
  const std::any result = groundRun(groundPayload(cloud.get(), {{"TREES", "1"}}), &out);
  EXPECT_EQ(cloud.get(), std::any_cast<vkPointCloud*>(result));
  EXPECT_EQ(std::vector<float>(10, 0.0f), groundLabels(*cloud));
  EXPECT_TRUE(cloud->isVisible());
  EXPECT_TRUE(hostSlots.csfCalls().empty());
  EXPECT_EQ(
      "Start performing feature extraction!perform algorithmic feature extraction!> centor 0 is 0\n\r> centor 1 is "
      "0\n\rfeature algorithm extraction completed!algorithm execution ends!",
      out);
}

TEST(OutdoorGroundClassifier, OffGroundCloudNamesItsSources) {
  auto cloud = groundTestCloud();
  // The order of the index list is kept: new point 0 is source 7 and point 1 is source 2.
  // Intensity carries the source index, which is how a later step finds its way back; as a float
  // it is exact up to 2^24.
  const auto sources = labelalg::offGroundSourceCloud(*cloud, {7, 2});
  ASSERT_EQ(2u, sources->size());
  EXPECT_EQ(*cloud->getPoint(7), *sources->getPoint(0));
  EXPECT_EQ(*cloud->getPoint(2), *sources->getPoint(1));
  const vkScalarField* intensity = sources->getScalarField(sources->getScalarFieldIndexByName("Intensity"));
  ASSERT_NE(nullptr, intensity);
  EXPECT_EQ(std::vector<float>({7.0f, 2.0f}), intensity->values());
  EXPECT_EQ(QString(), sources->getName());
}

TEST(OutdoorGroundClassifier, TreePointsLabelTheirSourcesAndAVoxelMeanItsTruncatedMean) {
  // Off-ground [7, 2]: two far-apart points, each its own voxel, seed and
  // grown point. Off-ground [4, 9] in one voxel: the mean carries 6.5 and
  // labels the ground point 6 as tree.
  struct Case {
    std::string what;
    std::vector<int> offGround;
    std::vector<float> labels;
  };
  const std::vector<Case> cases = {
      {"7 and 2 apart", {7, 2}, {1, 1, 3, 1, 1, 1, 1, 3, 1, 1}},
      {"4 and 9 in one voxel", {4, 9}, {1, 1, 1, 1, 3, 1, 3, 1, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cloud = groundTestCloud();
    // By default these two points are 50 m apart along x, so they are moved together to share a
    // voxel. Their mean index is (4 + 9) / 2 = 6.5, cut to 6, which is why entry 6 is expected to
    // be 3 although it was scripted as ground.
    if (c.offGround == std::vector<int>{4, 9}) {
      cloud->setPointVec(4, CCVector3(0.2f, 0.2f, 0.2f));
      cloud->setPointVec(9, CCVector3(0.6f, 0.6f, 0.6f));
    }
    // The ground list is the complement of the off-ground list, so each of the ten indexes is in
    // exactly one of them and every point starts with a known label.
    std::vector<int> ground;
    for (int i = 0; i < 10; ++i)
      if (std::find(c.offGround.begin(), c.offGround.end(), i) == c.offGround.end())
        ground.push_back(i);
    vkhost_testkit::ProjectModelSlots hostSlots;
    hostSlots.scriptCsf({0, ground, c.offGround, {}});
    const std::any result = groundRun(groundPayload(cloud.get(), {{"GROUND", "1"}, {"TREES", "1"}}));
    EXPECT_EQ(cloud.get(), std::any_cast<vkPointCloud*>(result));
    EXPECT_EQ(c.labels, groundLabels(*cloud));
  }
}

TEST(OutdoorGroundClassifier, Failures) {
  // One set of slots serves all blocks and is scripted anew where the host is reached; each block
  // makes its own cloud, so no labels carry over.
  vkhost_testkit::ProjectModelSlots hostSlots;
  // No cloud.
  {
    std::string out;
    vkHObject notACloud;
    // A null pointer and an object that is no cloud take the same path: the result holds a
    // nullptr_t, not a null vkPointCloud*, so callers must check its type before casting.
    for (vkHObject* object : {static_cast<vkHObject*>(nullptr), &notACloud}) {
      const std::any result = groundRun(groundPayload(object, {{"GROUND", "1"}}), &out);
      EXPECT_EQ(typeid(std::nullptr_t), result.type());
      EXPECT_EQ("Start performing feature extraction!hobject is nullptr or source list pointcloud is empty!", out);
    }
  }
  // A failed cloth simulation writes nothing and leaves the cloud the
  // caller's (a freed cloud would fail here under the address sanitizer).
  {
    auto cloud = groundTestCloud();
    // The lists are filled on purpose: if they were used despite status -2, point 0 would turn to
    // 1 and point 1 would no longer be 9.
    hostSlots.scriptCsf({-2, {0}, {1}, {}});
    const std::any result = groundRun(groundPayload(cloud.get(), {{"GROUND", "1"}, {"TREES", "1"}}));
    EXPECT_EQ(typeid(std::nullptr_t), result.type());
    EXPECT_EQ(10u, cloud->size());
    EXPECT_EQ(std::vector<float>(10, 9.0f), groundLabels(*cloud));
  }
  // An index the cloud does not have.
  {
    auto cloud = groundTestCloud();
    // Valid indexes are 0 to 9, so 10 is one past the end. Index 0 comes first and keeps its new
    // label 1, which shows that labels written before the exception are not undone.
    hostSlots.scriptCsf({0, {0, 10}, {}, {}});
    EXPECT_THROW(groundRun(groundPayload(cloud.get(), {{"GROUND", "1"}})), std::out_of_range);
    EXPECT_EQ(1.0f, groundLabels(*cloud)[0]);
  }
  // Payload and members of other types.
  {
    auto cloud = groundTestCloud();
    GroundParams wrongSettings = groundPayload(cloud.get(), {});
    // any_cast needs the exact type, so a map with QVariant values is refused even when empty.
    wrongSettings.settings = QMap<QString, QVariant>();
    GroundParams wrongObject = groundPayload(cloud.get(), {});
    wrongObject.hobject = cloud.get();  // vkPointCloud*, not vkHObject*
    EXPECT_THROW(groundRun(wrongSettings), std::bad_any_cast);
    EXPECT_THROW(groundRun(wrongObject), std::bad_any_cast);
    EXPECT_THROW(ClasssificationAlgOutdoorGround().classify(std::any(1)), std::bad_any_cast);
  }
}

}  // namespace
