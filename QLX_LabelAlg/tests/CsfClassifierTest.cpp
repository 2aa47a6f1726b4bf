// The cloth-simulation classifier: its settings map, the cases decided
// before the host, and the host's answer handed back.
#include "QLX_LabelAlg/ClasssificationAlgCSF.h"
#include "vkhost_testkit/CloudBuilder.h"
#include "vkhost_testkit/ProjectModelSlots.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using CsfParams = ClasssificationAlgCSF::ClassificationAlgParams;

// Three points to match the scripted index lists, such as {0, 1} ground and {2} off ground. The
// tests script the host's answer, so they expect those lists whatever the heights are.
std::unique_ptr<vkPointCloud> csfCloud() {
  return vkhost_testkit::CloudBuilder().point(0, 0, 0).point(1, 0, 0.05f).point(1, 1, 4).build();
}

// The payload only borrows the cloud and both lists, so they must outlive the classify call. Typed
// parameters let a test pass nullptr for one list and still hand over a std::vector<int>* value.
CsfParams csfPayload(vkPointCloud* cloud, std::vector<int>* ground, std::vector<int>* offGround) {
  CsfParams p;
  p.groundIndexes = ground;
  p.offGroundIndexes = offGround;
  p.cloud = cloud;
  return p;
}

// Collects the Qt debug messages while it lives.
class CsfQtMessages {
 public:
  // The store is static and shared by all instances, so it is emptied before the handler goes in;
  // otherwise texts of an earlier instance would show up in this one.
  CsfQtMessages() {
    std::lock_guard<std::mutex> lock(mutex());
    texts().clear();
    m_previous = qInstallMessageHandler(&CsfQtMessages::handler);
  }
  // Puts back the handler found at construction, so nested instances have to end in reverse order.
  // The collected texts stay until the next constructor clears them.
  ~CsfQtMessages() { qInstallMessageHandler(m_previous); }
  // Returns a copy made under the lock, so later messages do not change what the caller holds.
  std::vector<std::string> debugTexts() const {
    std::lock_guard<std::mutex> lock(mutex());
    return texts();
  }

 private:
  // Qt takes a plain function pointer as handler, which has no object to reach. The mutex and the
  // texts are therefore function-local statics that the static handler can use.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& texts() {
    static std::vector<std::string> t;
    return t;
  }
  // Messages of other types are dropped and nothing is passed on to the previous handler, so
  // warnings stay silent while an instance lives.
  static void handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg)
      return;
    std::lock_guard<std::mutex> lock(mutex());
    texts().push_back(text.toStdString());
  }
  QtMessageHandler m_previous = nullptr;
};

TEST(CsfClassifier, SettingsMapHoldsThePresentFieldsOnly) {
  struct Case {
    std::string name;
    ClasssificationAlgCSF::ClassifyParams params;
    QMap<QVariant, QVariant> expected;
  };
  ClasssificationAlgCSF::ClassifyParams two;
  two.cloth_resolution = 0.25;
  two.rigidness = 3;
  ClasssificationAlgCSF::ClassifyParams all;
  // Seven fields are set here but six keys are expected below, because slope_smoothing never gets
  // an entry.
  all.k_nearest_points = 1;
  all.slope_smoothing = true;
  all.time_step = 0.65;
  all.class_threshold = 0.5;
  all.cloth_resolution = 0.25;
  all.rigidness = 2;
  all.iterations = 500;
  ClasssificationAlgCSF::ClassifyParams onlyBool;
  // Set to false, not left unset: a present boolean must still add no key.
  onlyBool.slope_smoothing = false;
  QMap<QVariant, QVariant> twoMap;
  twoMap.insert(QString("cloth_resolution"), 0.25);
  twoMap.insert(QString("rigidness"), 3);
  QMap<QVariant, QVariant> allMap = twoMap;
  allMap.insert(QString("k_nearest_points"), 1);
  allMap.insert(QString("time_step"), 0.65);
  allMap.insert(QString("class_threshold"), 0.5);
  // insert replaces the 3 copied from twoMap, so allMap ends with six keys and rigidness 2.
  allMap.insert(QString("rigidness"), 2);
  allMap.insert(QString("iterations"), 500);
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"cloth_resolution and rigidness", two, twoMap},
      {"all", all, allMap},
      {"only the unnamed boolean", onlyBool, {}},
  };
  auto cloud = csfCloud();
  vkhost_testkit::ProjectModelSlots hostSlots;
  // One script answers the calls of all cases. The recorded calls pile up, so calls.back() is the
  // current case and the final count proves one host call per case.
  hostSlots.scriptCsf({0, {0, 1}, {2}, {}});
  const ClasssificationAlgCSF csf;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> ground, offGround;
    CsfParams p = csfPayload(cloud.get(), &ground, &offGround);
    p.params = c.params;
    EXPECT_EQ(0, std::any_cast<int>(csf.classify(p)));
    const auto calls = hostSlots.csfCalls();
    ASSERT_FALSE(calls.empty());
    const QMap<QVariant, QVariant>& settings = calls.back().settings;
    // With equal key lists, walking the settings alone also covers every expected entry.
    EXPECT_EQ(c.expected.keys(), settings.keys());
    for (auto it = settings.begin(); it != settings.end(); ++it) {
      EXPECT_EQ(QMetaType::QString, static_cast<int>(it.key().type()));
      const QVariant want = c.expected.value(it.key());
      // The type is checked apart from the value because QVariant equality converts between
      // numbers: an int 3 equals a double 3.0.
      EXPECT_EQ(want.type(), it.value().type()) << it.key().toString().toStdString();
      EXPECT_EQ(want, it.value()) << it.key().toString().toStdString();
    }
  }
  EXPECT_EQ(cases.size(), hostSlots.csfCalls().size());
}

TEST(CsfClassifier, NullOrEmptyCloudAndNullListsGiveMinusOneWithoutTheHost) {
  auto empty = vkhost_testkit::CloudBuilder().build();
  auto cloud = csfCloud();
  std::vector<int> list;
  struct Case {
    std::string name;
    CsfParams payload;
  };
  CsfParams nullCloud;  // list members left empty: never examined
  nullCloud.cloud = static_cast<vkPointCloud*>(nullptr);
  CsfParams emptyCloud;
  emptyCloud.cloud = empty.get();
  CsfParams nullGround = csfPayload(cloud.get(), nullptr, &list);
  CsfParams nullOffGround = csfPayload(cloud.get(), &list, nullptr);
  const std::vector<Case> cases = {
      {"null cloud, empty list members", nullCloud},
      {"empty cloud, empty list members", emptyCloud},
      {"null ground list", nullGround},
      {"null off-ground list", nullOffGround},
  };
  vkhost_testkit::ProjectModelSlots hostSlots;
  // Status 0 would come back if the host were asked, so each -1 below must have been decided
  // before it.
  hostSlots.scriptCsf({0, {0}, {1, 2}, {}});
  CsfQtMessages messages;
  const ClasssificationAlgCSF csf;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-1, std::any_cast<int>(csf.classify(c.payload)));
  }
  EXPECT_EQ(0u, hostSlots.csfCalls().size());
  EXPECT_TRUE(list.empty());
  // The debug line belongs to a host answer; these early returns print none.
  EXPECT_TRUE(messages.debugTexts().empty());
}

TEST(CsfClassifier, WithoutAHostSlotTheStatusIsMinusOne) {
  auto cloud = csfCloud();
  std::vector<int> ground, offGround;
  // No ProjectModelSlots exists in this test, so nothing answers the request and both lists stay
  // as they were.
  const ClasssificationAlgCSF csf;
  EXPECT_EQ(-1, std::any_cast<int>(csf.classify(csfPayload(cloud.get(), &ground, &offGround))));
  EXPECT_TRUE(ground.empty());
  EXPECT_TRUE(offGround.empty());
}

TEST(CsfClassifier, HostStatusAndListsComeBackWithTheDebugLine) {
  struct Case {
    int status;
    std::vector<int> ground, offGround;
  };
  // The third case pairs a failure status with a filled list, showing that the lists are handed
  // back whatever the status is.
  const std::vector<Case> cases = {{0, {0, 1}, {2}}, {-2, {}, {}}, {-3, {2}, {}}};
  auto cloud = csfCloud();
  const ClasssificationAlgCSF csf;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    vkhost_testkit::ProjectModelSlots hostSlots;
    hostSlots.scriptCsf({c.status, c.ground, c.offGround, {}});
    CsfQtMessages messages;
    // Starts with three stale values to show that the list is replaced, not appended to: with
    // status -2 it must end empty.
    std::vector<int> ground{7, 7, 7}, offGround;
    EXPECT_EQ(c.status, std::any_cast<int>(csf.classify(csfPayload(cloud.get(), &ground, &offGround))));
    EXPECT_EQ(c.ground, ground);
    EXPECT_EQ(c.offGround, offGround);
    const auto calls = hostSlots.csfCalls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(cloud.get(), calls[0].cloud);
    const auto texts = messages.debugTexts();
    ASSERT_EQ(1u, texts.size());
    const std::string& line = texts[0];
    const std::string items[] = {" exe cloudpos.do_filtering result ", std::to_string(c.status), " ground indexsize ",
                                 std::to_string(c.ground.size()), "offGroundIndexes ",
                                 std::to_string(c.offGround.size())};
    // Each search starts behind the previous match, so the pieces must appear in order but other
    // characters may stand between them. For the first case the numbers are 0, then 2, then 1.
    std::size_t at = 0;
    for (const std::string& item : items) {
      const std::size_t found = line.find(item, at);
      ASSERT_NE(std::string::npos, found) << "'" << item << "' in order in: " << line;
      at = found + item.size();
    }
  }
}

}  // namespace
