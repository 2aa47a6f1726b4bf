// The file, YAML, time and log operations of the batch colouring driver.
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "PressTestFixtures.h"
#include "ql_cloudtint/PressTestTool.h"
#include "ql_test/RecordingTestSupport.h"

namespace fs = std::filesystem;
using cloudtint::Press_test_tool;
using File_utils = Press_test_tool::File_utils;

// The three texts use the clock fields without zero padding, except for the month in the getTime
// stamp. 2024-03-05 09:07:02 gives "2024", "03", "5", "9", "7" joined to "202403597"; the seconds
// do not appear in the stamp, as they do in the other two texts.
TEST(PressTestTime, TextsOfTheInjectedClock) {
  struct Case {
    std::tm time;
    const char* stamp;     // getTime
    const char* dateTime;  // date_time_text
    const char* clock;     // time_text
  };
  const Case cases[] = {
      {press_test::localTime(2024, 3, 5, 9, 7, 2), "202403597", "2024-3-5_9-7-2", "9-7-2"},
      {press_test::localTime(2024, 12, 1, 8, 5, 0), "202412185", "2024-12-1_8-5-0", "8-5-0"},
      {press_test::localTime(2031, 10, 28, 23, 59, 59),
       "2031102823"
       "59",
       "2031-10-28_23-59-59", "23-59-59"},
  };
  for (const Case& c : cases) {
    Press_test_tool tool(press_test::anyFolder());
    // The tool and the separate File_utils each need the fixed clock, because getTime is asked of
    // the first and the two other texts of the second.
    tool.set_clock(press_test::fixedClock(c.time));
    File_utils utils;
    utils.set_clock(press_test::fixedClock(c.time));
    EXPECT_EQ(tool.getTime(), c.stamp);
    EXPECT_EQ(utils.date_time_text(), c.dateTime);
    EXPECT_EQ(utils.time_text(), c.clock);
  }
}

// An empty sub key asks for the top-level value. A YAML null in any spelling reads as the text
// "null", while a missing key and a quoted empty string both read as "", so a caller cannot tell
// those two apart.
TEST(PressTestYaml, ReadsScalarsNullsAndMissingKeys) {
  test_support::TempDir dir("press_yaml");
  const std::string file = dir.str() + "/配置 é.yaml";
  test_support::writeBytes(file,
                           "src_file_path: /data/数据\n"
                           "empty:\n"
                           "tilde: ~\n"
                           "quoted_empty: \"\"\n"
                           "number: 012\n"
                           "section:\n  inner: 7\n  none: null\n");
  struct Case {
    const char* key;
    const char* sub;
    const char* expected;
  };
  const Case cases[] = {
      {"src_file_path", "", "/data/数据"},
      {"empty", "", "null"},
      {"tilde", "", "null"},
      {"quoted_empty", "", ""},
      {"number", "", "012"},  // the text as written
      {"absent", "", ""},
      {"section", "inner", "7"},
      {"section", "none", "null"},
      {"section", "absent", ""},
      {"number", "inner", ""},  // a scalar has no sub-keys
  };
  File_utils utils;
  for (const Case& c : cases)
    EXPECT_EQ(utils.read_yaml_value(file, c.key, c.sub), c.expected) << c.key << "/" << c.sub;
  // A file that cannot be read: missing, or a folder.
  EXPECT_EQ(utils.read_yaml_value(dir.str() + "/missing.yaml", "src_file_path", ""), "");
  EXPECT_EQ(utils.read_yaml_value(dir.str(), "src_file_path", ""), "");
}

// Unlike an unreadable file, which gives "", content that cannot be turned into text throws: the
// unclosed list fails in the parser, and a map or list where a scalar is expected fails in the
// conversion.
TEST(PressTestYaml, BrokenYamlAndNonScalarValuesThrowTheLibraryErrors) {
  test_support::TempDir dir("press_yaml_bad");
  const std::string broken = dir.file("broken.yaml"), nested = dir.file("nested.yaml");
  test_support::writeBytes(broken, "src_file_path: [a, b\n");
  test_support::writeBytes(nested, "src_file_path: {a: 1}\nlist: [1, 2]\n");
  File_utils utils;
  EXPECT_THROW(utils.read_yaml_value(broken, "src_file_path", ""), YAML::ParserException);
  EXPECT_THROW(utils.read_yaml_value(nested, "src_file_path", ""), YAML::BadConversion);
  EXPECT_THROW(utils.read_yaml_value(nested, "list", ""), YAML::BadConversion);
}

TEST(PressTestLog, LinesOnlyWithALogPathAndWithoutLineBreaks) {
  test_support::TempDir dir("press_log");
  const std::string log = dir.str() + "/日志 é.log";
  Press_test_tool tool(press_test::anyFolder());
  tool.set_clock(press_test::fixedClock(press_test::localTime(2024, 3, 5, 9, 5, 3)));

  // Off after construction and after the path is cleared.
  tool.log_info("before");
  tool.set_log_path(log);
  tool.set_log_path("");
  tool.log_error("cleared");
  // An empty folder shows that neither message created a file, not even an empty one.
  EXPECT_TRUE(fs::is_empty(dir.path));

  tool.set_log_path(log);
  tool.log_info("colouring\r\n done\n");
  tool.log_error("\rsecond");
  // Carriage returns and line feeds inside a message are dropped but its spaces stay, so each
  // message takes one line ended by "\r\n". The second call appends to the first line.
  EXPECT_EQ(test_support::readBytes(log), "9-5-3[INFO] > colouring done\r\n9-5-3[ERROR] > second\r\n");
}

TEST(PressTestLog, LinesOfTwoThreadsNeverMix) {
  test_support::TempDir dir("press_log_threads");
  const std::string log = dir.file("threads.log");
  File_utils utils;
  utils.set_clock(press_test::fixedClock(press_test::localTime(2024, 1, 1, 1, 2, 3)));
  // Lines longer than a stream buffer leave the writer in several pieces.
  const std::string texts[2] = {std::string(20000, 'a'), std::string(20000, 'b')};
  const int perThread = 60;
  std::vector<std::thread> threads;
  // The lambdas hold references to the utils object, the path and an element of texts, so the
  // threads must be joined before any of these goes out of scope.
  for (const std::string& text : texts)
    threads.emplace_back([&utils, &log, &text] {
      for (int i = 0; i < perThread; ++i) utils.write_log("INFO", text, log);
    });
  for (std::thread& t : threads) t.join();

  int counts[2] = {0, 0};
  const std::string bytes = test_support::readBytes(log);
  std::size_t start = 0;
  // The log is cut at every "\r\n" and each piece must equal one complete expected line, so a
  // single foreign character gives -1. The counts after the loop then catch lines that were lost
  // whole.
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = bytes.substr(start, end - start);
    const int which = line == "1-2-3[INFO] > " + texts[0] ? 0 : line == "1-2-3[INFO] > " + texts[1] ? 1
                                                                                                    : -1;
    ASSERT_NE(which, -1) << "mixed line at byte " << start;
    ++counts[which];
    start = end + 2;
  }
  EXPECT_EQ(counts[0], perThread);
  EXPECT_EQ(counts[1], perThread);
}
