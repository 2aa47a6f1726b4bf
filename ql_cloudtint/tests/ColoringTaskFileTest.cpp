/*
 * Checks how a colouring task file in YAML becomes a ColoringTask. The cases build the text from
 * key and value entries, write it into a temporary folder and pass its path, widened from UTF-8,
 * to readColoringTask. A complete file must give each value as YAML reads it, while a refused one
 * must return false and leave the caller's task as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ColoringTaskFile.h"
#include "common/Utf8Path.h"
#include "ql_test/RecordingTestSupport.h"

using cloudtint::ColoringTask;
using cloudtint::readColoringTask;

namespace {

// The value is raw YAML source, quotes included, because toYaml joins it into the line without
// escaping.
struct Entry {
  std::string key;
  std::string yamlValue;
};

// All eight keys, in an order that differs from the reading order.
std::vector<Entry> fullTask(const std::string& folder) {
  // The values mix YAML styles on purpose: backslashes stay literal in the plain caliYamlPath,
  // whereas double quotes would treat them as escapes.
  return {{"tempPath", "\"" + folder + "/temp\""},
          {"savePath", "\"" + folder + "/out/A_color.las\""},
          {"lasPath", "\"" + folder + "/A.las\""},
          {"qlInfoPath", "'" + folder + "/A.qldata'"},
          {"videoPath", "null"},
          {"caliYamlPath", "D:\\calib\\cali.yaml"},
          {"insvPath1", "\"\""},
          {"insvPath2", "lens 2.insv"}};
}

std::string toYaml(const std::vector<Entry>& entries) {
  std::string text;
  for (const Entry& e : entries) text += e.key + ": " + e.yamlValue + "\n";
  return text;
}

// Only lasPath is marked, so a refused read that stored anything there shows up; the other paths
// keep their defaults.
ColoringTask sentinel() {
  ColoringTask task;
  task.lasPath = "untouched";
  return task;
}

}  // namespace

TEST(ColoringTaskFile, ReadsEveryKeyAsWrittenFromNonAsciiFolder) {
  test_support::TempDir dir("task");
  const std::string folder = dir.str() + "/彩色 点云";
  std::filesystem::create_directories(ql::common::pathFromUtf8(folder));
  const std::string file = folder + "/task.yaml";
  std::vector<Entry> entries = fullTask(folder);
  entries.push_back({"comment", "extra keys are ignored"});
  // A map is accepted under an unknown key, though the same kind of value under videoPath refuses
  // the task.
  entries.push_back({"nested", "{a: 1}"});
  test_support::writeBytes(file, toYaml(entries));

  ColoringTask task;
  ASSERT_TRUE(readColoringTask(ql::common::utf8ToWide(file), task));
  EXPECT_EQ(task.lasPath, folder + "/A.las");
  EXPECT_EQ(task.qlInfoPath, folder + "/A.qldata");
  EXPECT_EQ(task.videoPath, "null");  // the absent-video mark stays a text
  EXPECT_EQ(task.caliYamlPath, "D:\\calib\\cali.yaml");
  EXPECT_EQ(task.savePath, folder + "/out/A_color.las");
  EXPECT_EQ(task.insvPath1, "");
  EXPECT_EQ(task.insvPath2, "lens 2.insv");
  EXPECT_EQ(task.tempPath, folder + "/temp");
}

TEST(ColoringTaskFile, EachMissingKeyRefusesTheTask) {
  test_support::TempDir dir("task_missing");
  const std::string file = dir.file("task.yaml");
  const std::vector<Entry> full = fullTask(dir.str());
  for (std::size_t drop = 0; drop < full.size(); ++drop) {
    SCOPED_TRACE(full[drop].key);
    std::vector<Entry> entries = full;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(drop));
    test_support::writeBytes(file, toYaml(entries));
    ColoringTask task = sentinel();
    EXPECT_FALSE(readColoringTask(ql::common::utf8ToWide(file), task));
    EXPECT_EQ(task.lasPath, "untouched");
    // Holds even when savePath is in the file and another key is missing, so values found before
    // the refusal must not reach the task.
    EXPECT_EQ(task.savePath, "");
  }
}

TEST(ColoringTaskFile, UnusableFilesGiveFalseWithoutThrowing) {
  test_support::TempDir dir("task_bad");
  std::string withMap = toYaml(fullTask(dir.str()));
  // 15 is the length of "videoPath: null", so exactly that entry is swapped and the line break
  // stays.
  withMap.replace(withMap.find("videoPath: null"), 15, "videoPath: {path: a.mp4}");
  std::string withList = toYaml(fullTask(dir.str()));
  withList.replace(withList.find("videoPath: null"), 15, "videoPath: [a.mp4]");
  struct Case {
    const char* name;
    const char* contents;  // null: no file
    std::string text;
  };
  const Case cases[] = {
      {"missing file", nullptr, ""},
      {"empty file", "", ""},
      {"not YAML", "lasPath: [unclosed\n  : : {\n", ""},
      {"scalar document", "just text\n", ""},
      {"sequence document", "- lasPath\n- savePath\n", ""},
      {"value is a map", "x", withMap},
      {"value is a list", "x", withList},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file(std::string(c.name) + ".yaml");
    // Null contents write no file; otherwise a non-empty text wins, so the "x" of the last two
    // cases only marks that a file exists.
    if (c.contents)
      test_support::writeBytes(file, c.text.empty() ? std::string(c.contents) : c.text);
    ColoringTask task = sentinel();
    // Starts as true so that a throw, which skips the assignment, fails the check for false as
    // well.
    bool result = true;
    EXPECT_NO_THROW(result = readColoringTask(ql::common::utf8ToWide(file), task));
    EXPECT_FALSE(result);
    EXPECT_EQ(task.lasPath, "untouched");
  }
}
