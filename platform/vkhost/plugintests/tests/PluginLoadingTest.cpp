// Loading a plug-in by its path and calling its slots by position through
// each interface the host casts it to.
#include "vkGLPluginInterface.h"
#include "vkStdPluginInterface.h"
#include "vkhost_testkit/vkSimpleMainApp.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPluginLoader>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Calls calls() by name through the meta-object, so the test needs neither the plug-in's header
// nor a link to its class. The direct connection runs it at once, which is needed to get the
// return value. calls() does not record itself, so asking leaves the list unchanged.
QStringList callsOf(QObject* plugin) {
  QStringList calls;
  EXPECT_TRUE(QMetaObject::invokeMethod(plugin, "calls", Qt::DirectConnection, Q_RETURN_ARG(QStringList, calls)));
  return calls;
}

// Loads the plug-in for each test from the path in VKHOST_TEST_PLUGIN; a fatal failure in SetUp()
// keeps the test body from running with a null plug-in.
class PluginLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString path = qEnvironmentVariable("VKHOST_TEST_PLUGIN");
    ASSERT_FALSE(path.isEmpty()) << "VKHOST_TEST_PLUGIN is not set (run through CTest)";
    loader.setFileName(path);
    // instance() loads the library when needed and gives null on failure, with the reason in
    // errorString().
    plugin = loader.instance();
    ASSERT_TRUE(plugin) << loader.errorString().toStdString();
  }

  QPluginLoader loader;
  QObject* plugin = nullptr;
};

// The identifier comes from Q_PLUGIN_METADATA in the class, the "type" value from the JSON file
// named there.
TEST_F(PluginLoadingTest, MetadataNamesTheIdentifierAndClass) {
  const QJsonObject meta = loader.metaData();
  EXPECT_EQ(meta.value("IID").toString(), "vkcorp.veldmark.plugin.vkhostTest");
  EXPECT_EQ(meta.value("className").toString(), "TestPlugin");
  EXPECT_EQ(meta.value("MetaData").toObject().value("type").toString(), "Test");
}

// qobject_cast looks an interface up by its declared identifier string, the same string
// qt_metacast takes directly. The version is part of it, so 3.1 gives null where 3.2 is found.
TEST_F(PluginLoadingTest, CastsByEachInterfaceIdentifier) {
  EXPECT_TRUE(qobject_cast<vkPluginInterface*>(plugin));
  EXPECT_TRUE(qobject_cast<vkStdPluginInterface*>(plugin));
  EXPECT_TRUE(qobject_cast<vkGLPluginInterface*>(plugin));
  EXPECT_TRUE(plugin->qt_metacast("vkcorp.veldmark.vkPluginInterface/3.2"));
  EXPECT_TRUE(plugin->qt_metacast("vkcorp.veldmark.vkStdPluginInterface/1.5"));
  EXPECT_TRUE(plugin->qt_metacast("vkcorp.veldmark.vkGLFilterPluginInterface/1.4"));
  EXPECT_FALSE(plugin->qt_metacast("vkcorp.veldmark.vkPluginInterface/3.1"));
}

// Each common slot, called through the common interface, records its own
// name and answers its own value: no slot is shifted.
TEST_F(PluginLoadingTest, CommonSlotsAreReachedInTheirPlaces) {
  auto* p = qobject_cast<vkPluginInterface*>(plugin);
  ASSERT_TRUE(p);
  struct Case {
    // Only labels a failure through SCOPED_TRACE; the call itself is made by the lambda.
    int slot;
    const char* name;
    std::function<void()> call;
  };
  // The order matters for the last two: interfaceId() can answer "id 13" only after
  // setInterfaceId() has stored it.
  const std::vector<Case> cases = {
      {1, "pluginKind", [&] { EXPECT_EQ(p->pluginKind(), 101); }},
      {2, "isCore", [&] { EXPECT_TRUE(p->isCore()); }},
      {3, "displayName", [&] { EXPECT_EQ(p->displayName(), "slot 3"); }},
      {4, "descriptionText", [&] { EXPECT_EQ(p->descriptionText(), "slot 4"); }},
      {5, "iconOf", [&] { EXPECT_TRUE(p->iconOf().isNull()); }},
      {6, "referenceList", [&] { EXPECT_EQ(p->referenceList().value(0).text, "slot 6"); }},
      {7, "authorList", [&] { EXPECT_EQ(p->authorList().value(0).name, "slot 7"); }},
      {8, "maintainerList", [&] { EXPECT_EQ(p->maintainerList().value(0).name, "slot 8"); }},
      {9, "startPlugin", [&] { EXPECT_TRUE(p->startPlugin()); }},
      {10, "stopPlugin", [&] { p->stopPlugin(); }},
      {11, "objectsFactory", [&] { EXPECT_EQ(p->objectsFactory(), nullptr); }},
      {12, "registerCommandLine", [&] { p->registerCommandLine(nullptr); }},
      {13, "setInterfaceId", [&] { p->setInterfaceId("id 13"); }},
      {14, "interfaceId", [&] { EXPECT_EQ(p->interfaceId(), "id 13"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    // Comparing with the count before the call shows that exactly one slot ran: from 4 recorded
    // names the list must grow to 5, with the expected name last.
    const int before = callsOf(plugin).size();
    c.call();
    const QStringList calls = callsOf(plugin);
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.last().toStdString(), c.name);
  }
}

// Calls the slots past the common ones through both interfaces of one object, so all their names
// end up in a single list.
TEST_F(PluginLoadingTest, StandardAndFilterSlotsFollowTheCommonOnes) {
  auto* std = qobject_cast<vkStdPluginInterface*>(plugin);
  auto* gl = qobject_cast<vkGLPluginInterface*>(plugin);
  ASSERT_TRUE(std && gl);
  vkhost_testkit::vkSimpleMainApp app;
  std->setHostInterface(&app);
  EXPECT_EQ(std->hostInterface(), &app);
  EXPECT_TRUE(std->actionList().isEmpty());
  std->selectionChanged({});
  // Goes through the plug-in to the host set above, so the text and level must arrive on the app's
  // console.
  std->forwardMessage("hello", vkMainAppInterface::ERR_CONSOLE_MESSAGE);
  EXPECT_EQ(gl->createFilter(), nullptr);
  // Compares the whole list and its order, so nothing may have been recorded on this instance
  // beforehand.
  EXPECT_EQ(callsOf(plugin), (QStringList{"setHostInterface", "hostInterface", "actionList", "selectionChanged",
                                          "forwardMessage", "createFilter"}));
  EXPECT_TRUE(app.consoleContains("hello", vkMainAppInterface::ERR_CONSOLE_MESSAGE));
}

}  // namespace
