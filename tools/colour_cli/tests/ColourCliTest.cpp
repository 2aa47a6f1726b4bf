// The driver's command line and the stamp it gives a project.
#include <gtest/gtest.h>

#include "colour_cli/ColourCli.h"

using namespace ql::colour_cli;

TEST(ColourCli, ArgumentsAreParsedOrRefusedWithAReason) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string task;
    std::optional<std::string> stamp;
    bool verbose;
    std::string error;  // part of the message
  };
  const Case cases[] = {
      {{"t.yaml"}, true, "t.yaml", std::nullopt, false, ""},
      {{"--verbose", "dir/t.yaml", "--project-stamp", "20261218110000"}, true, "dir/t.yaml", "20261218110000", true, ""},
      // An empty stamp is the host's business: the job then finds no decode folder.
      {{"t.yaml", "--project-stamp", ""}, true, "t.yaml", "", false, ""},
      {{}, false, "", std::nullopt, false, "no task file"},
      {{"t.yaml", "--project-stamp"}, false, "", std::nullopt, false, "needs a value"},
      {{"t.yaml", "--project-stamp", "a", "--project-stamp", "b"}, false, "", std::nullopt, false, "twice"},
      {{"t.yaml", "u.yaml"}, false, "", std::nullopt, false, "one task file only"},
      {{"t.yaml", "--quiet"}, false, "", std::nullopt, false, "unknown option --quiet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Options o;
    std::string error;
    ASSERT_EQ(parseArguments(c.args, o, error), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(o.task, c.task);
    EXPECT_EQ(o.stamp, c.stamp);
    EXPECT_EQ(o.verbose, c.verbose);
  }
  Options o;
  std::string error;
  EXPECT_TRUE(parseArguments({"--help"}, o, error));
  EXPECT_TRUE(o.help);
}

TEST(ColourCli, StampIsTheLocalTimeToTheSecond) {
  EXPECT_EQ(projectStampAt(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))), QStringLiteral("20260102030405"));
}
