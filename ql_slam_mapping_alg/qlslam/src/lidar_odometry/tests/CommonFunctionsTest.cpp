/*
 * Runs the YAML loader, the task-file reader, the readable-file test and the distance functions,
 * the first three on real files in temporary folders with names outside ASCII. A message capture
 * collects the log lines and the tests pick them by index, so the number and order of the lines a
 * call writes are fixed here too. Error cases compare exception texts as well as the values
 * written before the throw.
 */
#include "util/common_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <type_traits>

#include "QlslamMessageCapture.h"
#include "ql_test/RecordingTestSupport.h"

namespace {

namespace qm = ql::qlslam_mapper;

struct CommonTestPoint {
  float x, y, z;
  float intensity;
};

}  // namespace

TEST(QlslamCommon, DataSourcePathAndNameOfATaskFile) {
  struct Case {
    const char* name;
    const char* yaml;
    const char* error;  // message of the exception; nullptr: none
    const char* recording;
    const char* temp;
    const char* correction;
  };
  // The error rows also fix the order of reading: without a temporary folder the recording is
  // already "rec", and the correction stays empty although the file holds one.
  const Case cases[] = {
      {"all three", "qlslam_filename: rec\nproject_tempPath: /t/\ncorrectionfilepath: /c.csv\n", nullptr, "rec", "/t/",
       "/c.csv"},
      {"no correction", "qlslam_filename: rec\nproject_tempPath: /t/\n", nullptr, "rec", "/t/", ""},
      {"tilde and empty", "qlslam_filename: ~\nproject_tempPath:\ncorrectionfilepath: ~\n", nullptr, "null", "null",
       "null"},
      {"no temp folder", "qlslam_filename: rec\ncorrectionfilepath: /c.csv\n", "key not found: project_tempPath", "rec",
       "", ""},
      {"no recording", "project_tempPath: /t/\n", "key not found: qlslam_filename", "", "", ""},
      {"recording a list", "qlslam_filename: [a]\nproject_tempPath: /t/\n", "bad conversion: qlslam_filename", "", "",
       ""},
  };
  test_support::TempDir dir("任务_ä");
  qlslam_test::QlslamMessageCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string task = dir.file("mapconfig 配置.yaml");
    test_support::writeBytes(task, c.yaml);
    // Fresh strings for each case, so that a value left by the case before cannot pass for one
    // written now.
    std::string recording, temp, correction;
    std::string error;
    try {
      qm::getDataSourcePathAndName(task, recording, temp, correction);
    } catch (const YAML::Exception& e) {
      // The msg member is the bare text; what() would put line and column in front when the
      // exception carries a position, as the conversion error does.
      error = e.msg;
    }
    EXPECT_EQ(error, c.error ? c.error : "");
    EXPECT_EQ(recording, c.recording);
    EXPECT_EQ(temp, c.temp);
    EXPECT_EQ(correction, c.correction);
  }
  // The three values are logged as quoted texts, after the file's lines.
  capture.clear();
  test_support::writeBytes(dir.file("mapconfig 配置.yaml"), cases[0].yaml);
  std::string recording, temp, correction;
  qm::getDataSourcePathAndName(dir.file("mapconfig 配置.yaml"), recording, temp, correction);
  const auto messages = capture.messages();
  // Two lines come from loadYaml (path and done) and three from the values, which therefore start
  // at index 2.
  ASSERT_EQ(messages.size(), 5u) << capture.text();
  // The three blanks in front are the one after the time, the single blank item and the one after
  // that item. Of the two behind the colon, one belongs to the text and one comes from the stream.
  EXPECT_NE(messages[2].text.find("   dataSourceName:  \"rec\""), std::string::npos) << messages[2].text;
  EXPECT_NE(messages[3].text.find("   projectTempPath:  \"/t/\""), std::string::npos) << messages[3].text;
  EXPECT_NE(messages[4].text.find("   default_correction_filename:  \"/c.csv\""), std::string::npos) << messages[4].text;
}

TEST(QlslamCommon, LoadYamlLogsAndReturnsEmptyNodeForMissingFile) {
  test_support::TempDir dir("yaml_ü");
  qlslam_test::QlslamMessageCapture capture;
  const std::string missing = dir.file("缺失.yaml");
  const YAML::Node none = qm::loadYaml(missing);
  // The returned node is null, and a lookup through a const node gives an undefined node instead
  // of adding the key.
  EXPECT_FALSE(none["any"].IsDefined());
  auto messages = capture.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].text.find("   yamlPath:  \"" + missing + "\""), std::string::npos) << messages[0].text;
  EXPECT_NE(messages[1].text.find("   failed to open yaml."), std::string::npos) << messages[1].text;

  capture.clear();
  const std::string good = dir.file("有.yaml");
  test_support::writeBytes(good, "a: 1\nb: [2, 3]\n");
  const YAML::Node doc = qm::loadYaml(good);
  EXPECT_EQ(doc["a"].as<int>(), 1);
  EXPECT_EQ(doc["b"].size(), 2u);
  messages = capture.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[1].text.find("   load yaml done"), std::string::npos) << messages[1].text;

  // A syntax error is not caught here.
  test_support::writeBytes(good, "a: [1\nb: 2\n");
  EXPECT_THROW(qm::loadYaml(good), YAML::ParserException);
  // A folder does not open as a file.
  EXPECT_FALSE(qm::loadYaml(dir.str())["a"].IsDefined());
}

TEST(QlslamCommon, Utf8FileReadable) {
  test_support::TempDir dir("可读");
  const std::string file = dir.file("文件 ü.txt");
  test_support::writeBytes(file, "x");
  EXPECT_TRUE(qm::utf8_file_readable(file));
  EXPECT_FALSE(qm::utf8_file_readable(dir.file("缺失.txt")));
  EXPECT_FALSE(qm::utf8_file_readable(dir.str()));
  EXPECT_FALSE(qm::utf8_file_readable(""));
}

TEST(QlslamCommon, DistancesInSinglePrecision) {
  // The comparisons below would also pass with a double result, since 5.0f widens exactly, so the
  // return type is checked at compile time.
  static_assert(std::is_same_v<decltype(qm::vectorLength3f(0, 0, 0)), float>);
  const CommonTestPoint p{1.5f, -2.0f, 7.25f, 9.0f};
  const CommonTestPoint q{4.5f, 2.0f, 7.25f, 0.0f};
  // Exact comparison is possible because these differences, squares and roots have exact float
  // values, such as 9 + 16 = 25 with root 5.
  EXPECT_EQ(qm::pointsDistance(p, p), 0.0f);
  EXPECT_EQ(qm::pointsDistance(p, q), 5.0f);  // (3, 4, 0); the fourth member plays no part
  EXPECT_EQ(qm::vectorLength3f(3.0f, 4.0f, 0.0f), 5.0f);
  const float a = 3.0f, b = 4.0f;
  EXPECT_EQ(qm::vectorLength2f(a, b), 5.0f);
  EXPECT_EQ(qm::pointRange(CommonTestPoint{0.0f, 3.0f, 4.0f, 1.0f}), 5.0f);
  // 2e19 squared overflows a float (but not a double): the square is taken
  // in single precision.
  EXPECT_EQ(qm::vectorLength3f(2e19f, 0.0f, 0.0f), std::numeric_limits<float>::infinity());
  EXPECT_EQ(qm::pointRange(CommonTestPoint{2e19f, 0.0f, 0.0f, 0.0f}), std::numeric_limits<float>::infinity());
  // One NaN component is enough: it passes through the sum and the root although b is finite.
  EXPECT_TRUE(std::isnan(qm::vectorLength2f(std::numeric_limits<float>::quiet_NaN(), b)));
}
