// The tree-ground classifier on a hand-made plot: ground at z = 5, points
// above it at z = 7 and one 0.3 m below the terrain. The result's order,
// heights and fields, every failure with its debug text, and an input that
// stays as it was.
#include "QLX_LabelAlg/ClasssificationAlgOutdoorTreeGround.h"
#include "ql_forest_alg/ForestTesting.h"
#include "vkhostTesting.h"
#include "vkhost_testkit/CloudBuilder.h"
#include "vkhost_testkit/ProjectModelSlots.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using TreeGroundParams = ClasssificationAlgOutdoorTreeGround::ClassificationAlgParams;

// Collects the Qt debug messages while it lives.
class TreeGroundDebugLog {
 public:
  // The texts live in statics because a Qt message handler is a plain function pointer with no
  // object behind it. Clearing them here gives each log an empty start, so two logs must not be
  // alive at once: the second would wipe what the first had collected.
  TreeGroundDebugLog() {
    std::lock_guard<std::mutex> lock(mutex());
    texts().clear();
    m_previous = qInstallMessageHandler(&TreeGroundDebugLog::handler);
  }
  // Puts back the handler that was active before, so logs must end in the reverse order of their
  // creation.
  ~TreeGroundDebugLog() { qInstallMessageHandler(m_previous); }
  // Returns a copy made under the lock, so the caller can walk it while messages still arrive.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex());
    return texts();
  }
  // Counts messages, not occurrences: a message that holds the text twice adds 1. An empty log
  // gives 0.
  std::size_t countContaining(const std::string& text) const {
    const auto all = lines();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& texts() {
    static std::vector<std::string> t;
    return t;
  }
  static void handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Warnings and other levels are dropped here; they are neither counted nor passed on to
    // m_previous.
    if (type != QtDebugMsg)
      return;
    std::lock_guard<std::mutex> lock(mutex());
    texts().push_back(text.toStdString());
  }
  QtMessageHandler m_previous = nullptr;
};

// The plot: point k lies at (k % 10, k / 10); k % 5 < 3 is ground at z = 5,
// the rest is at z = 7 but point 4 at z = 4.7. An "Intensity" field of k.
struct TreeGroundPlot {
  std::unique_ptr<vkPointCloud> cloud;
  std::vector<int> ground, offGround;  // listed in descending order
};

// Three of every five points are ground, which makes 60 ground and 40 off-ground. Each index is
// inserted at the front of its list, so ground starts 97, 96, 95 and offGround starts 99, 98, 94.
// Because the lists run against the cloud's own order, a result that follows them can be told from
// one that follows the cloud.
TreeGroundPlot treeGroundPlot() {
  TreeGroundPlot plot;
  vkhost_testkit::CloudBuilder builder;
  std::vector<float> intensity;
  for (int k = 0; k < 100; ++k) {
    const bool ground = k % 5 < 3;
    const float z = ground ? 5.0f : (k == 4 ? 4.7f : 7.0f);
    builder.point(static_cast<float>(k % 10), static_cast<float>(k / 10), z);
    // The index travels with its point as a field value, so a test can still name the source of a
    // point after the classifier has reordered them.
    intensity.push_back(static_cast<float>(k));
    (ground ? plot.ground : plot.offGround).insert((ground ? plot.ground : plot.offGround).begin(), k);
  }
  plot.cloud = builder.field("Intensity", intensity).build();
  return plot;
}

// Points and every field, as bytes.
std::string treeGroundBytes(const vkPointCloud& cloud) {
  // The bytes are compared as one string, so a change in any coordinate, field name or field value
  // shows, even one too small for a tolerance. The displayed field is not part of it.
  std::string bytes;
  for (unsigned i = 0; i < cloud.size(); ++i)
    bytes.append(reinterpret_cast<const char*>(cloud.getPoint(i)), sizeof(CCVector3));
  for (unsigned f = 0; f < cloud.getNumberOfScalarFields(); ++f) {
    const vkScalarField* field = cloud.getScalarField(static_cast<int>(f));
    bytes += field->getName();
    bytes.append(reinterpret_cast<const char*>(field->values().data()), field->values().size() * sizeof(float));
  }
  return bytes;
}

// The type of each literal matters as much as its value: the classifier casts the parameters to
// exact types, so 0.5 must stay a double and the status an int.
TreeGroundParams treeGroundPayload(vkPointCloud* cloud) {
  TreeGroundParams p;
  p.clothResolution = 0.5;
  p.classThreshold = 0.5;
  p.normalizeParam1 = 100.0;
  p.normalizeParam2 = 0.2;
  p.cloud = cloud;
  p.status = 0;
  return p;
}

// A missing field gives an empty vector, so the callers' size checks fail cleanly before any
// element is read.
std::vector<float> treeGroundField(const vkPointCloud& cloud, const char* name) {
  const vkScalarField* field = cloud.getScalarField(cloud.getScalarFieldIndexByName(name));
  return field ? field->values() : std::vector<float>();
}

TEST(OutdoorTreeGroundClassifier, GroundThenOffGroundAtTheirHeights) {
  TreeGroundPlot plot = treeGroundPlot();
  const std::string before = treeGroundBytes(*plot.cloud);
  vkhost_testkit::ProjectModelSlots hostSlots;
  hostSlots.scriptCsf({0, plot.ground, plot.offGround, {}});
  TreeGroundDebugLog log;
  const std::any result = ClasssificationAlgOutdoorTreeGround().classify(treeGroundPayload(plot.cloud.get()));
  // Checked first because the any_cast below throws on any other type.
  ASSERT_EQ(typeid(vkPointCloud*), result.type());
  // The returned cloud belongs to the caller, and this pointer deletes it. The input keeps its own
  // owner, so the two must be different clouds.
  std::unique_ptr<vkPointCloud> merged(std::any_cast<vkPointCloud*>(result));
  ASSERT_NE(nullptr, merged);
  EXPECT_NE(plot.cloud.get(), merged.get());
  EXPECT_EQ(before, treeGroundBytes(*plot.cloud));

  ASSERT_EQ(100u, merged->size());
  const std::vector<float> classes = treeGroundField(*merged, "Classification");
  const std::vector<float> offsets = treeGroundField(*merged, "Normalization");
  const std::vector<float> sources = treeGroundField(*merged, "Intensity");
  ASSERT_EQ(100u, classes.size());
  ASSERT_EQ(100u, offsets.size());
  for (unsigned i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    // The merged cloud holds the 60 ground points in list order, then the 40 off-ground ones. So i
    // = 0 is point 97, i = 60 is point 99 and i = 98 is point 4, the one below the terrain.
    const int k = i < 60 ? plot.ground[i] : plot.offGround[i - 60];
    EXPECT_EQ(static_cast<float>(k), sources[i]);
    const CCVector3 in = *plot.cloud->getPoint(static_cast<unsigned>(k));
    const CCVector3 out = *merged->getPoint(i);
    EXPECT_EQ(in.x, out.x);
    EXPECT_EQ(in.y, out.y);
    EXPECT_EQ(i < 60 ? 1.0f : 0.0f, classes[i]);
    // Below the terrain: height 0 and the offset -z.
    const float height = i < 60 ? 0.0f : (k == 4 ? 0.0f : 2.0f);
    const float offset = k == 4 ? -4.7f : -5.0f;
    // The new height is z plus the offset: 5 - 5 = 0 on the ground and 7 - 5 = 2 above it. Point 4
    // would come to 4.7 - 5 = -0.3, but is held at 0 by its own offset of -4.7.
    EXPECT_NEAR(height, out.z, 1e-5f);
    EXPECT_NEAR(offset, offsets[i], 1e-5f);
  }
  EXPECT_EQ(merged->getScalarFieldIndexByName("Classification"), merged->getCurrentDisplayedScalarFieldIndex());
  EXPECT_TRUE(merged->sfShown());
  EXPECT_EQ(1.0f, merged->getScalarField(merged->getScalarFieldIndexByName("Classification"))->getMax());

  // The cloth simulation's record and the classifier's own.
  EXPECT_EQ(2u, log.countContaining(" exe cloudpos.do_filtering result "));
  for (const char* text : {"CSF ground extraction successfully!", "create data successfully!",
                           "transform data successfully!", "ground normlized successfully!"})
    EXPECT_EQ(1u, log.countContaining(text)) << text;
  EXPECT_EQ(2u, log.countContaining("ground normal scalar!"));
  ASSERT_EQ(1u, hostSlots.csfCalls().size());
  const QMap<QVariant, QVariant> csf = hostSlots.csfCalls()[0].settings;
  // An absent key reads as an invalid QVariant and fails the comparison. The size check then
  // allows exactly one more setting besides the two named here.
  EXPECT_EQ(QVariant(2), csf.value(QString("rigidness")));
  EXPECT_EQ(QVariant(0.5), csf.value(QString("cloth_resolution")));
  EXPECT_EQ(3, csf.size());
}

TEST(OutdoorTreeGroundClassifier, FailuresKeepTheInputAndSayWhy) {
  struct Case {
    std::string what;
    int status;
    // Cuts the off-ground list to 30, so 60 + 30 = 90 indices face a cloud of 100 points.
    bool shortLists;
    std::function<void()> arrange;
    std::string text;
  };
  namespace forest = ql_forest_alg::testing;
  using vkhost::testing::AllocationKind;
  // A forced normalisation answer is a code, then the ground and the off-ground offsets. The
  // one-short case reports success with 60 and 39 offsets, where the plot needs 60 and 40.
  const std::vector<Case> cases = {
      {"cloth simulation -1", -1, false, {}, "exe do filtering is error!"},
      {"cloth simulation -2", -2, false, {}, "the grid size is not suitable!"},
      {"cloth simulation -3", -3, false, {}, "the memory is not enough!"},
      {"60 and 30 of 100", 0, true, {}, "point size is error!"},
      {"normalisation fails", 0, false, [] { forest::forceHeightNormlizedIndex({-4, {}, {}}); },
       "exe normlized is error"},
      {"offsets one short", 0, false,
       [] { forest::forceHeightNormlizedIndex({0, std::vector<float>(60, 0.0f), std::vector<float>(39, 0.0f)}); },
       "normlize result data is error! out goruond is not poindcolod!"},
      // No room for the ground indices: the ground part is empty, which the
      // normalisation refuses.
      {"ground reserve fails", 0, false, [] { vkhost::testing::FailNextAllocation(AllocationKind::ReferenceReserve); },
       "exe normlized is error"},
      {"copy fails", 0, false, [] { vkhost::testing::FailNextAllocation(AllocationKind::Clone); },
       "any error (memory, etc.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TreeGroundPlot plot = treeGroundPlot();
    const std::string before = treeGroundBytes(*plot.cloud);
    vkhost_testkit::ProjectModelSlots hostSlots;
    std::vector<int> offGround = plot.offGround;
    if (c.shortLists)
      offGround.resize(30);
    hostSlots.scriptCsf({c.status, plot.ground, offGround, {}});
    // Runs after the plot and its byte copy are made, so that a forced allocation failure is left
    // for the classifier. Cases without a step hold an empty function, which would throw if
    // called.
    if (c.arrange)
      c.arrange();
    TreeGroundDebugLog log;
    const std::any result = ClasssificationAlgOutdoorTreeGround().classify(treeGroundPayload(plot.cloud.get()));
    // Clears whatever the case has forced before the next plot is built, since a run that stops
    // early may not have used it up.
    forest::reset();
    vkhost::testing::FailNextAllocation(AllocationKind::ReferenceReserve, 0);
    vkhost::testing::FailNextAllocation(AllocationKind::Clone, 0);
    // These failures return a null pointer value, unlike a null input cloud, which returns the int
    // -1.
    EXPECT_EQ(typeid(std::nullptr_t), result.type());
    EXPECT_EQ(1u, log.countContaining(c.text));
    EXPECT_EQ(before, treeGroundBytes(*plot.cloud));
  }
  // The normalisation's code follows its text.
  {
    TreeGroundPlot plot = treeGroundPlot();
    vkhost_testkit::ProjectModelSlots hostSlots;
    hostSlots.scriptCsf({0, plot.ground, plot.offGround, {}});
    forest::forceHeightNormlizedIndex({-4, {}, {}});
    TreeGroundDebugLog log;
    ClasssificationAlgOutdoorTreeGround().classify(treeGroundPayload(plot.cloud.get()));
    forest::reset();
    // Kept in a variable because lines() returns a new vector on each call, and both iterators
    // must come from the same one.
    const auto lines = log.lines();
    EXPECT_NE(lines.end(), std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
                return l.find("exe normlized is error") == 0 && l.find("-4") != std::string::npos;
              }));
  }
}

TEST(OutdoorTreeGroundClassifier, NullCloudAndWrongTypes) {
  vkhost_testkit::ProjectModelSlots hostSlots;
  TreeGroundDebugLog log;
  TreeGroundParams nullCloud = treeGroundPayload(nullptr);
  const std::any result = ClasssificationAlgOutdoorTreeGround().classify(nullCloud);
  ASSERT_EQ(typeid(int), result.type());
  EXPECT_EQ(-1, std::any_cast<int>(result));
  EXPECT_EQ(1u, log.countContaining("pcloud is nullptr!"));
  EXPECT_TRUE(hostSlots.csfCalls().empty());

  TreeGroundPlot plot = treeGroundPlot();
  TreeGroundParams floatParam = treeGroundPayload(plot.cloud.get());
  // std::any_cast does not convert between float and double, so the same number in the wrong type
  // throws.
  floatParam.normalizeParam1 = 100.0f;
  TreeGroundParams noStatus = treeGroundPayload(plot.cloud.get());
  noStatus.status = std::any();
  for (const TreeGroundParams& p : {floatParam, noStatus})
    EXPECT_THROW(ClasssificationAlgOutdoorTreeGround().classify(p), std::bad_any_cast);
  // Still no call after both throws: the parameters are unpacked before the cloth simulation is
  // started.
  EXPECT_TRUE(hostSlots.csfCalls().empty());
}

}  // namespace
