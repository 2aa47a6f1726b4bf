// The command-line interface as the plug-ins' commands use it, on the test
// command line.
#include "vkCommandLineInterface.h"
#include "vkhost_testkit/vkSimpleCommandLine.h"
#include "vkhost_testkit/vkSimpleMainApp.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vkhost_testkit::vkSimpleCommandLine;

TEST(CommandLineTest, IsCommandIsTheDashedKeywordInAnyCase) {
  struct Case {
    const char* token;
    const char* keyword;
    bool expected;
  };
  // Covers letter case differing on either side, a missing and a doubled dash, a token that merely
  // begins with the keyword, and the empty keyword, which must not match "-" or an empty token.
  const std::vector<Case> cases = {
      {"-n_rays", "N_RAYS", true},
      {"-N_RAYS", "N_RAYS", true},
      {"-N_rays", "n_RAYS", true},
      {"N_RAYS", "N_RAYS", false},
      {"--N_RAYS", "N_RAYS", false},
      {"-N_RAYS2", "N_RAYS", false},
      {"-", "", false},
      {"", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vkCommandLineInterface::IsCommand(c.token, c.keyword), c.expected) << c.token << " / " << c.keyword;
}

// A minimal command that counts its -STEP options and then needs a loaded cloud, which gives the
// tests both a success and a failure path.
class CountingCommand : public vkCommandLineInterface::Command {
 public:
  CountingCommand() : Command("Counting", "COUNT") {}
  bool process(vkCommandLineInterface& cmd) override {
    // Reads its options from the front and leaves the rest for the host.
    while (!cmd.arguments().isEmpty() && vkCommandLineInterface::IsCommand(cmd.arguments().front(), "STEP")) {
      // Removing the token is what moves the loop on; the first token that is not -STEP ends it.
      cmd.arguments().removeFirst();
      ++steps;
    }
    // Tested after the options are read, so a failed run has still consumed them.
    if (cmd.clouds().empty())
      return cmd.error("No entity is loaded.");
    cmd.print("done");
    return true;
  }
  // Public so that a test can read the count after process().
  int steps = 0;
};

// Of the four tokens the first two are consumed, "-OTHER" stops the loop, and the last "-STEP"
// stays although it would match: steps is 2 and two arguments remain.
TEST(CommandLineTest, CommandsReadArgumentsFromTheFront) {
  vkSimpleCommandLine cmd({"-STEP", "-step", "-OTHER", "-STEP"});
  vkPointCloud cloud("scan");
  cmd.addCloud(&cloud, "scan");
  auto command = QSharedPointer<CountingCommand>::create();
  ASSERT_TRUE(cmd.registerCommand(command));
  // A second object with the same keyword COUNT is refused, and the lookup below must still find
  // the first one, here by the keyword in lower case.
  EXPECT_FALSE(cmd.registerCommand(QSharedPointer<CountingCommand>::create())) << "keyword taken";
  EXPECT_EQ(cmd.command("count"), command);
  EXPECT_TRUE(command->process(cmd));
  EXPECT_EQ(command->steps, 2);
  EXPECT_EQ(cmd.arguments(), (QStringList{"-OTHER", "-STEP"}));
  EXPECT_EQ(cmd.printed(), QStringList{"done"});
  // getEntity() answers through the base type the same cloud that was added.
  EXPECT_EQ(cmd.clouds().front().getEntity(), &cloud);
}

// With no cloud loaded, process() returns the false that error() gives and never gets to print
// "done".
TEST(CommandLineTest, ErrorIsCapturedAndReturnsFalse) {
  vkSimpleCommandLine cmd;
  CountingCommand command;
  EXPECT_FALSE(command.process(cmd));
  EXPECT_EQ(cmd.errors(), QStringList{"No entity is loaded."});
  EXPECT_TRUE(cmd.printed().isEmpty());
}

TEST(CommandLineTest, ExportRecordsOrFailsWithThePresetText) {
  vkSimpleCommandLine cmd;
  vkPointCloud cloud;
  // The mesh is built on the cloud, so it is declared after it and destroyed before it.
  vkMesh mesh(&cloud);
  cmd.addCloud(&cloud, "scan_SVF");
  cmd.addMesh(&mesh, "bowl");
  EXPECT_EQ(cmd.meshes().front().getEntity(), &mesh);
  // An empty text means success, and the base name is then recorded as exported.
  EXPECT_EQ(cmd.exportEntity(cmd.clouds().front()), QString());
  EXPECT_EQ(cmd.exported(), QStringList{"scan_SVF"});
  cmd.setExportError("disk full");
  EXPECT_EQ(cmd.exportEntity(cmd.meshes().front()), "disk full");
  // The failed export of "bowl" left no record, so the list still holds the first name alone.
  EXPECT_EQ(cmd.exported(), QStringList{"scan_SVF"});
  EXPECT_FALSE(cmd.autoSaveMode());
  cmd.setAutoSaveMode(true);
  EXPECT_TRUE(cmd.autoSaveMode());
}

TEST(CommandLineTest, SimpleMainAppCapturesConsoleAndCountsRefreshes) {
  vkhost_testkit::vkSimpleMainApp app;
  vkPointCloud cloud;
  app.setSelection({&cloud});
  // Without a level the message counts as a standard one, which the checks below rely on.
  app.dispToConsole("first");
  app.dispToConsole("second", vkMainAppInterface::WRN_CONSOLE_MESSAGE);
  app.redrawAll();
  app.refreshAll(false);
  ASSERT_EQ(app.getSelectedEntities().size(), 1u);
  EXPECT_EQ(app.getSelectedEntities().front(), &cloud);
  EXPECT_TRUE(app.consoleContains("first", vkMainAppInterface::STD_CONSOLE_MESSAGE));
  // The level has to match as well as the text: "second" was sent as a warning and is not found
  // among the standard messages.
  EXPECT_FALSE(app.consoleContains("second", vkMainAppInterface::STD_CONSOLE_MESSAGE));
  EXPECT_TRUE(app.consoleContains("second", vkMainAppInterface::WRN_CONSOLE_MESSAGE));
  EXPECT_EQ(app.redrawCount(), 1);
  EXPECT_EQ(app.refreshCount(), 1);
  EXPECT_FALSE(app.lastRefreshOnly2D());
  EXPECT_TRUE(app.getUniqueIDGenerator());
}

}  // namespace
