/*
 * Runs the log macros under chosen process settings and checks which lines come out, where they go
 * and how they are formed. The tests first set a level and an output type with setLog, then create
 * a CapturedLines to collect what the log callback receives, then log and compare. The settings
 * belong to the whole process, so the LogTest fixture resets them before and after each test to
 * keep one test's level out of the next.
 */
#include "objstore/Log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "objstore/ProcessSettings.h"
#include "tests/CapturedLines.h"

using namespace objstore;
using objstore_test::CapturedLines;

namespace {

// Starts from a fresh ProcessSettings, so a call replaces all settings of the process and not just
// these two.
void setLog(int level, int outType) {
  ProcessSettings s;
  s.logLevel = level;
  s.logoutType = outType;
  setProcessSettings(s);
}

// The name of this function is part of the expected text in two tests, so renaming it means
// changing their patterns as well.
void logAllLevels() {
  OBJSTORE_LOG_ERR("e %d", 1);
  OBJSTORE_LOG_WARN("w %d", 2);
  OBJSTORE_LOG_INFO("i %d", 3);
  OBJSTORE_LOG_DBG("d %d", 4);
}

}  // namespace

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { resetProcessSettings(); }
  void TearDown() override { resetProcessSettings(); }
};

TEST_F(LogTest, LineHasTimeTagFileFunctionAndLine) {
  setLog(4, 0);
  CapturedLines captured;
  logAllLevels();
  ASSERT_EQ(captured.lines.size(), 4u);
  // Tags and messages are paired by index and follow the order of the calls in logAllLevels.
  const char* tags[] = {"ERR", "WARN", "INFO", "DBG"};
  const char* messages[] = {"e 1", "w 2", "i 3", "d 4"};
  for (int i = 0; i < 4; ++i) {
    // regex_match needs the whole line to fit, so extra text before the date or after the newline
    // fails. The source line is matched as digits only, which lets the code above move freely.
    const std::regex form(std::string(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[)") + tags[i] +
                          R"(\] LogTest\.cpp:logAllLevels\(\d+\) )" + messages[i] + "\n$");
    EXPECT_TRUE(std::regex_match(captured.lines[i], form)) << captured.lines[i];
  }
}

TEST_F(LogTest, LevelThresholdKeepsOnlyLowerLevels) {
  struct Case {
    int level;
    std::vector<std::string> kept;  // message ends
  };
  const std::vector<Case> cases = {
      {0, {}},
      {1, {"e 1\n"}},
      {2, {"e 1\n", "w 2\n"}},
      {3, {"e 1\n", "w 2\n", "i 3\n"}},
      {4, {"e 1\n", "w 2\n", "i 3\n", "d 4\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    setLog(c.level, 0);
    CapturedLines captured;
    logAllLevels();
    // Stops the test on a wrong count, because the loop below indexes captured.lines by the
    // positions of c.kept.
    ASSERT_EQ(captured.lines.size(), c.kept.size());
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      const std::string& line = captured.lines[i];
      // Only the end is compared, as the time in front varies: for "w 2\n" these are the last 4
      // characters of the line.
      EXPECT_EQ(line.substr(line.size() - c.kept[i].size()), c.kept[i]);
    }
  }
}

TEST_F(LogTest, OutputTypeChoosesStandardOutput) {
  struct Case {
    int outType;
    std::string stdoutText;
  };
  // Level 3 is used for all cases, so the DBG message is missing from the expected text. The form
  // on standard output has neither time nor file name.
  const std::vector<Case> cases = {
      {1, "[ERR]:logAllLevels(NN) e 1\n[WARN]:logAllLevels(NN) w 2\n[INFO]:logAllLevels(NN) i 3\n"},
      {2, ""},  // to syslog
      {0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outType);
    setLog(3, c.outType);
    CapturedLines captured;
    ::testing::internal::CaptureStdout();
    logAllLevels();
    // Source lines are masked before comparing: "logAllLevels(57) e 1" becomes "logAllLevels(NN) e
    // 1".
    const std::string out = std::regex_replace(::testing::internal::GetCapturedStdout(), std::regex(R"(\(\d+\))"), "(NN)");
    EXPECT_EQ(out, c.stdoutText);
    EXPECT_EQ(captured.lines.size(), 3u);  // the callback gets them whatever the output type
  }
}

TEST_F(LogTest, OutsideTextArrivesAsText) {
  setLog(4, 0);
  CapturedLines captured;
  // As a format string this would read arguments that were not passed, and %n would write through
  // one. Passed as an argument to "%s" it must come out unchanged, with "%%" still two characters.
  const std::string outside = "%s%n%d %%";
  OBJSTORE_LOG_INFO("%s", outside.c_str());
  ASSERT_EQ(captured.lines.size(), 1u);
  const std::string tail = " %s%n%d %%\n";
  EXPECT_EQ(captured.lines[0].substr(captured.lines[0].size() - tail.size()), tail);
}

TEST_F(LogTest, LongMessageIsKeptWhole) {
  setLog(4, 0);
  CapturedLines captured;
  // The brackets around the 5000 characters and the newline after them show that neither end was
  // cut.
  const std::string text(5000, 'x');
  OBJSTORE_LOG_ERR("[%s]", text.c_str());
  ASSERT_EQ(captured.lines.size(), 1u);
  EXPECT_NE(captured.lines[0].find("[" + text + "]\n"), std::string::npos);
}
