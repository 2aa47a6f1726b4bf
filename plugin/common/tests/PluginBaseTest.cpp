// The default plug-in interface every plug-in carries: its metadata from the
// plug-in's resources, the default slots and the standard slots' host link.
#include "vkStdPluginInterface.h"
#include "vkhost_testkit/LogCapture.h"
#include "vkhost_testkit/vkSimpleMainApp.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <vector>

namespace {

using vkhost_testkit::LogCapture;

// The smallest standard plug-in over the base.
class BasePlugin : public vkStdPluginInterface {
 public:
  using vkStdPluginInterface::vkStdPluginInterface;
  int pluginKind() const override { return STD_PLUGIN; }
  QList<QAction*> actionList() override { return {}; }
};

// The checks are EXPECT rather than ASSERT, so one run reports each accessor that fails. The
// interface id is left out because it does not come from the metadata.
void expectEmpty(const BasePlugin& plugin) {
  EXPECT_FALSE(plugin.isCore());
  EXPECT_TRUE(plugin.displayName().isEmpty());
  EXPECT_TRUE(plugin.descriptionText().isEmpty());
  EXPECT_TRUE(plugin.iconOf().isNull());
  EXPECT_TRUE(plugin.referenceList().isEmpty());
  EXPECT_TRUE(plugin.authorList().isEmpty());
  EXPECT_TRUE(plugin.maintainerList().isEmpty());
}

// The expected values mirror info.json in the test resources, so the two have to change together.
TEST(PluginBase, ReadsEveryAccessorFromTheMetadata) {
  // QIcon needs the GUI application.
  static int argc = 1;
  // QGuiApplication keeps references to argc and argv, which must stay valid as long as it lives.
  // The name is a writable array because argv takes char*, not string literals.
  static char name[] = "plugin_common_tests";
  static char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  // The capture must exist before the plug-in, since the metadata is read, and problems are
  // logged, in the constructor.
  LogCapture log;
  BasePlugin plugin(":/VK/plugin/qTest/info.json");
  EXPECT_TRUE(log.entries().empty());
  EXPECT_TRUE(plugin.isCore());
  EXPECT_EQ(plugin.displayName(), "Test plug-in");
  EXPECT_EQ(plugin.descriptionText(), "A plug-in of the tests.");
  EXPECT_FALSE(plugin.iconOf().isNull());
  const ContactList authors = plugin.authorList();
  // ASSERT stops the test here if the size is wrong, before the indexing below could run past the
  // end of the list.
  ASSERT_EQ(authors.size(), 2);
  EXPECT_EQ(authors[0].name, "First author");
  EXPECT_EQ(authors[0].email, "first@example.org");
  EXPECT_EQ(authors[1].name, "Second author");
  EXPECT_TRUE(authors[1].email.isEmpty()) << "an author without e-mail";
  ASSERT_EQ(plugin.maintainerList().size(), 1);
  EXPECT_EQ(plugin.maintainerList()[0].email, "keeper@example.org");
  const ReferenceList references = plugin.referenceList();
  ASSERT_EQ(references.size(), 2);
  EXPECT_EQ(references[0].text, "Documentation");
  EXPECT_EQ(references[0].url, "https://example.org/doc");
  // A reference without a url still counts as an entry; only its url is empty.
  EXPECT_TRUE(references[1].url.isEmpty());
  EXPECT_TRUE(plugin.startPlugin());
  plugin.stopPlugin();
  // The default slot ignores its argument, so null is acceptable here.
  plugin.registerCommandLine(nullptr);
  EXPECT_EQ(plugin.objectsFactory(), nullptr);
}

TEST(PluginBase, BrokenOrMissingMetadataLogsAndAnswersEmpty) {
  struct Case {
    const char* path;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {":/VK/plugin/qTest/broken.json", "Could not parse plugin info: "},
      {":/VK/plugin/qTest/absent.json", "Could not load plugin resources: :/VK/plugin/qTest/absent.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A new capture for each case keeps the count of exactly one entry tied to the plug-in built
    // just below.
    LogCapture log;
    BasePlugin plugin(c.path);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries().front().level, vkLog::LOG_PLUGIN);
    // Only the start is compared, because the text after the parse prefix comes from Qt's JSON
    // parser.
    EXPECT_TRUE(log.entries().front().text.startsWith(c.logged)) << log.entries().front().text.toStdString();
    expectEmpty(plugin);
    EXPECT_TRUE(plugin.startPlugin()) << "the plug-in still loads";
  }
  // The parser's own text follows the prefix.
  LogCapture log;
  BasePlugin broken(":/VK/plugin/qTest/broken.json");
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_GT(log.entries().front().text.size(), QString("Could not parse plugin info: ").size());
}

TEST(PluginBase, NullPathOrWrongShapesAnswerEmpty) {
  LogCapture log;
  // Braces are needed: with parentheses, QString() would be read as a parameter and the line would
  // declare a function.
  BasePlugin none{QString()};
  EXPECT_TRUE(log.entries().empty()) << "a null path reads nothing";
  expectEmpty(none);
  // This file parses, so nothing is logged; members of an unexpected type simply read as empty.
  BasePlugin shapes(":/VK/plugin/qTest/shapes.json");
  EXPECT_TRUE(log.entries().empty());
  expectEmpty(shapes);
}

TEST(PluginBase, InterfaceIdIsEmptyUntilSet) {
  BasePlugin plugin{QString()};
  EXPECT_TRUE(plugin.interfaceId().isEmpty());
  plugin.setInterfaceId("vkcorp.veldmark.plugin.qTest");
  EXPECT_EQ(plugin.interfaceId(), "vkcorp.veldmark.plugin.qTest");
}

TEST(PluginBase, HostInterfaceInstallsTheHostsIdGeneratorAndTakesMessages) {
  BasePlugin plugin{QString()};
  // The current generator is remembered instead of assuming a default, so the check holds whatever
  // was installed before.
  const vkUniqueIDGenerator::Shared before = vkObject::GetUniqueIDGenerator();
  plugin.setHostInterface(nullptr);
  EXPECT_EQ(plugin.hostInterface(), nullptr);
  EXPECT_EQ(vkObject::GetUniqueIDGenerator(), before) << "null installs nothing";
  plugin.forwardMessage("dropped", vkMainAppInterface::ERR_CONSOLE_MESSAGE);

  vkhost_testkit::vkSimpleMainApp app;
  plugin.setHostInterface(&app);
  EXPECT_EQ(plugin.hostInterface(), &app);
  EXPECT_EQ(vkObject::GetUniqueIDGenerator(), app.getUniqueIDGenerator());
  plugin.forwardMessage("Entity 'a' normals have been automatically disabled", vkMainAppInterface::WRN_CONSOLE_MESSAGE);
  // A count of one also shows that the message forwarded without a host was dropped, not kept and
  // delivered once a host was set.
  ASSERT_EQ(app.console().size(), 1u);
  EXPECT_EQ(app.console().front().text, "Entity 'a' normals have been automatically disabled");
  EXPECT_EQ(app.console().front().level, vkMainAppInterface::WRN_CONSOLE_MESSAGE);
}

}  // namespace
