// The CANUPO classifier's exchange with the host: its settings map, the
// texts on the debugger output and the status it answers.
#include "QLX_LabelAlg/ClasssificationAlgCanupo.h"
#include "platform_win/DebugOutput.h"
#include "vkhost_testkit/CloudBuilder.h"
#include "vkhost_testkit/ProjectModelSlots.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using CanupoParams = ClasssificationAlgCanupo::ClassificationAlgParams;

// Compared whole with the collected output, so the line breaks and the spelling must match what
// the classifier emits. The first two report the host run, the last two the refinement after it.
const char kCanupoFailed[] = "\nCan't classify cloud (not enough memory)!\n";
const char kCanupoDone[] = "\n*****************TrunkCrownSegFinsh*****************\n";
const char kRefineFailed[] = "\nCan't refine classify cloud (not enough memory)!\n";
const char kRefineDone[] = "\nRefine classify cloud successful!\n";

// Collects the debugger output while it lives.
class CanupoDebugOutput {
 public:
  // The sink holds a pointer to this object, so it must be removed before the object goes; the
  // destructor does that by setting an empty sink, not by restoring an earlier one.
  CanupoDebugOutput() {
    ql::platform::win::setDebugOutputSink([this](const std::string& text) { m_texts.push_back(text); });
  }
  ~CanupoDebugOutput() { ql::platform::win::setDebugOutputSink({}); }
  const std::vector<std::string>& texts() const { return m_texts; }

 private:
  std::vector<std::string> m_texts;
};

// Qt takes a plain function pointer as message handler, which cannot capture anything, so the
// texts live in a static. They outlast a test, hence the clear() before use.
std::vector<std::string>* canupoQtTexts() {
  static std::vector<std::string> texts;
  return &texts;
}

void canupoQtHandler(QtMsgType type, const QMessageLogContext&, const QString& text) {
  // Other severities are dropped, so that an unrelated Qt warning cannot upset the exact
  // comparison.
  if (type == QtDebugMsg)
    canupoQtTexts()->push_back(text.toStdString());
}

// The two generate settings are left at their defaults, which the settings test expects to be
// false.
CanupoParams canupoPayload(vkPointCloud* cloud) {
  ClasssificationAlgCanupo::ClassifyParams settings;
  settings.samplingDist = 0.05;
  settings.maxThreadCount = 4;
  settings.confidenceThreshold = 0.6;
  settings.useActiveSFForConfidence = true;
  settings.activeshowSF = true;
  settings.untreatedLabel = 7;
  settings.activeCanupoRefine = true;
  CanupoParams p;
  p.params = settings;
  p.runArgument = QString("/data/trunk crown.prm");
  p.runFlag = true;
  p.cloud = cloud;
  return p;
}

// Heights 0, 1 and 2 give mean 1 and sigma 0.816, so the height band runs from 0.816 to 2 + 24 *
// 0.816 = 21.6: after a refinement the first point is 2 and the others 3.
std::unique_ptr<vkPointCloud> canupoCloud() {
  return vkhost_testkit::CloudBuilder().point(0, 0, 0).point(0, 0, 1).point(0.5f, 0, 2).build();
}

TEST(CanupoClassifier, HostGetsTheNineSettingsTheTextTheFlagAndTheCloud) {
  auto cloud = canupoCloud();
  vkhost_testkit::ProjectModelSlots hostSlots;
  hostSlots.scriptCanupo({false, true, {}});
  const ClasssificationAlgCanupo canupo;
  EXPECT_EQ(1, std::any_cast<int>(canupo.classify(canupoPayload(cloud.get()))));
  const auto calls = hostSlots.canupoCalls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(QString("/data/trunk crown.prm"), calls[0].path);
  EXPECT_TRUE(calls[0].flag);
  EXPECT_EQ(cloud.get(), calls[0].cloud);
  struct Entry {
    const char* key;
    QVariant value;
  };
  const std::vector<Entry> expected = {
      {"samplingDist", 0.05},
      {"maxThreadCount", 4},
      {"confidenceThreshold", 0.6},
      {"useActiveSFForConfidence", true},
      {"generateAdditionalSF", false},
      {"generateRoughnessSF", false},
      {"activeshowSF", true},
      {"untreatedLabel", 7},
      {"activeCanupoRefine", true},
  };
  const QMap<QVariant, QVariant>& settings = calls[0].settings;
  // Together with the lookup of nine different keys below, this rules out any extra entry.
  EXPECT_EQ(9, settings.size());
  for (const Entry& e : expected) {
    SCOPED_TRACE(e.key);
    ASSERT_TRUE(settings.contains(QString(e.key)));
    const QVariant got = settings.value(QString(e.key));
    // QVariant's == may convert between types, so an int in place of a bool could still compare
    // equal; the type is checked on its own.
    EXPECT_EQ(e.value.type(), got.type());
    EXPECT_EQ(e.value, got);
  }
}

TEST(CanupoClassifier, OutcomesOfTheHostRun) {
  struct Case {
    std::string name;
    bool connect;
    vkhost_testkit::ProjectModelSlots::CanupoScript script;
    int status;
    std::vector<std::string> texts;
    std::vector<float> labels;  // the field afterwards; empty: no field
  };
  // A fraction and a value other than 2 or 3 would reveal any rewriting of the labels.
  const std::vector<float> hostLabels = {2.5f, 7.0f, 3.0f};
  // The script holds whether the refinement follows, whether the host run succeeds, and the labels
  // it writes. The payload asks for refinement in every case, yet the first case gets none: the
  // script's flag decides. A failed run ends before the refinement even with that flag set.
  const std::vector<Case> cases = {
      {"success, no refinement: labels untouched", true, {false, true, hostLabels}, 1, {kCanupoDone}, hostLabels},
      {"host failure", true, {true, false, hostLabels}, -1, {kCanupoFailed}, hostLabels},
      {"no host slot", false, {}, -1, {kCanupoFailed}, {}},
      {"refinement without a Classification field", true, {true, true, {}}, -1, {kCanupoDone, kRefineFailed}, {}},
      // Too few points for a cluster: the band alone decides (see the refinement tests).
      {"refinement", true, {true, true, {3, 3, 3}}, 1, {kCanupoDone, kRefineDone}, {2, 3, 3}},
  };
  const ClasssificationAlgCanupo canupo;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh cloud for each case, since the run can add or change its label field.
    auto cloud = canupoCloud();
    // Scoped to one iteration, so that the case without a host slot does not meet the slots of the
    // case before it.
    std::unique_ptr<vkhost_testkit::ProjectModelSlots> hostSlots;
    if (c.connect) {
      hostSlots = std::make_unique<vkhost_testkit::ProjectModelSlots>();
      hostSlots->scriptCanupo(c.script);
    }
    CanupoDebugOutput output;
    EXPECT_EQ(c.status, std::any_cast<int>(canupo.classify(canupoPayload(cloud.get()))));
    EXPECT_EQ(c.texts, output.texts());
    const vkScalarField* field = cloud->getScalarField(cloud->getScalarFieldIndexByName("Classification"));
    if (c.labels.empty()) {
      EXPECT_EQ(nullptr, field);
    } else {
      ASSERT_NE(nullptr, field);
      EXPECT_EQ(c.labels, field->values());
    }
  }
}

TEST(CanupoClassifier, NullOrEmptyCloudIsInvalidDataWithoutTheHost) {
  auto empty = vkhost_testkit::CloudBuilder().build();
  // The host is connected although it must not be called: only then does an empty call list show
  // that the classifier stopped by itself.
  vkhost_testkit::ProjectModelSlots hostSlots;
  CanupoDebugOutput output;
  canupoQtTexts()->clear();
  // Installed around the two calls only, and the previous handler is back before the results are
  // checked.
  const QtMessageHandler previous = qInstallMessageHandler(&canupoQtHandler);
  const ClasssificationAlgCanupo canupo;
  EXPECT_EQ(-1, std::any_cast<int>(canupo.classify(canupoPayload(nullptr))));
  EXPECT_EQ(-1, std::any_cast<int>(canupo.classify(canupoPayload(empty.get()))));
  qInstallMessageHandler(previous);
  // One message for each of the two calls, sent through Qt; the debugger output stays empty.
  EXPECT_EQ(std::vector<std::string>(2, "the data is invalid!"), *canupoQtTexts());
  EXPECT_EQ(0u, hostSlots.canupoCalls().size());
  EXPECT_TRUE(output.texts().empty());
}

}  // namespace
