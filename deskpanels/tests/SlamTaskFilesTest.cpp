// The task files and the profile rewrite, read back by python's yaml and
// compared with the profile the survey generator writes.
#include <gtest/gtest.h>

#include <QtCore/QMap>
#include <QtCore/QString>

#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "deskpanels/RosMemorySharing.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"

namespace {

using KT::Widgets::RosMemorySharing;
namespace fs = std::filesystem;

// A key given twice keeps its last value, since insert replaces. The order of the entries does not
// matter, because QMap sorts by key.
QMap<QString, QString> mapOf(std::initializer_list<std::pair<const char*, std::string>> entries) {
  QMap<QString, QString> values;
  for (const auto& [key, value] : entries) values.insert(QString::fromUtf8(key), QString::fromStdString(value));
  return values;
}

// The file's keys and values as python's yaml reads them, one "key=repr" per
// line, in file order.
std::string pythonKeys(const std::string& file) {
  // Only standard output is returned, so a file that yaml refuses shows up as a text that misses
  // the expected one. %r keeps the types apart: '' is a text, False a boolean, 0 an integer and
  // 0.0 a float. print ends its output with a line break, so the last pair ends like the others.
  return ql_test::runPythonCode(
             "import sys,yaml\n"
             "d=yaml.safe_load(open(sys.argv[1],'rb').read().decode('utf-8'))\n"
             "print('\\n'.join('%s=%r'%(k,v) for k,v in d.items()))",
             {file})
      .out;
}

bool endsWith(const std::string& text, const std::string& end) {
  // The length is tested first because the subtraction is unsigned and would wrap around for a
  // text shorter than the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Every line break of the file is CR LF.
bool crLfThroughout(const std::string& bytes) {
  // A line feed at index 0 or after anything but a carriage return fails: "a\r\nb" passes, "a\nb"
  // does not.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
  // A text with no line break at all fails, so an empty file cannot pass for want of something to
  // check.
  return bytes.find('\n') != std::string::npos;
}

std::string generatedProfile(const test_support::TempDir& dir) {
  // Kept for the whole process, so after one success the generator does not run again, and dir
  // matters only to the call that generates. The text stays empty when QLX_BIN_DIR is unset or the
  // generator fails, and the next call then tries again.
  static std::string text;
  if (text.empty()) {
    const char* bin = std::getenv("QLX_BIN_DIR");
    if (!bin) return {};
    const ql_test::CommandResult r = ql_test::runCommand({std::string(bin) + "/qlx_survey", "generate", "--model", "M2",
                                                          "--duration", "1", "--truth-spacing", "0", "--out",
                                                          dir.file("survey")});
    if (r.exitCode != 0) return {};
    text = test_support::readBytes(dir.file("survey/survey.profile.yaml"));
  }
  return text;
}

// The call returns false for want of a profile, yet the task file is there in full: a false result
// does not mean that nothing was written.
TEST(SlamTaskFile, OnlyTheTaskPathGivesDefaultsThenNoProfile) {
  test_support::TempDir dir("task_defaults");
  RosMemorySharing channel;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(channel.createMainYamlFiles(mapOf({{"mapconfig.yaml", dir.file("mapconfig.yaml")}})));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(endsWith(said, "\nFailed to open file!\n")) << said;
  EXPECT_NE(said.find("mappingConfigFile: product_type: 0\n"), std::string::npos) << said;
  // One literal pins names, order and types. The empty paths read '/' because a slash is appended
  // to them.
  EXPECT_EQ(pythonKeys(dir.file("mapconfig.yaml")),
            "product_type=0\nproject_name=''\nproject_savePath='/'\nproject_tempPath='/'\ncorrectionfilepath=''\n"
            "QLXOrvikK7ProfilePath=''\nQLXOrvikK7QlSlamPath=''\nControlEnableFlag=False\ngpsEnableFlag=False\n"
            "reconstruction_scope_min=0.0\nreconstruction_scope_max=0.0\n");
  // Quotes, decimals and line endings are lost once yaml has parsed the file, so they are checked
  // in the raw bytes.
  const std::string bytes = test_support::readBytes(dir.file("mapconfig.yaml"));
  EXPECT_NE(bytes.find("project_name: \"\"\r\n"), std::string::npos) << bytes;
  // The scopes are texts of two decimals, written plain.
  EXPECT_NE(bytes.find("reconstruction_scope_min: 0.00\r\nreconstruction_scope_max: 0.00"), std::string::npos);
  EXPECT_TRUE(crLfThroughout(bytes));
  EXPECT_NE(bytes.back(), '\n');

  // Without the task path nothing is written at all.
  test_support::TempDir empty("task_none");
  EXPECT_FALSE(channel.createMainYamlFiles(mapOf({{"NAME", "x"}, {"MappingParmYamleFilePath", empty.file("p.yaml")}})));
  EXPECT_TRUE(fs::is_empty(empty.path));
}

TEST(SlamTaskFile, ValuesFollowTheirRulesInTaskAndProfile) {
  test_support::TempDir dir("task_values");
  test_support::writeBytes(dir.file("profile.yaml"),
                           "mapping:\n  m2_map_save_min_dis: 0.5\n  m2_map_save_max_dis: 30.0\n"
                           "Control_points:\n  ControlEnableFlag: false\n");
  RosMemorySharing channel;
  // This device value gives product_type 1, where the untouched channel of the test above gave 0.
  channel.setMappingModelDevice(static_cast<KT::Widgets::MappingModelDevice>(0x10));
  // One of the two line breaks after the name is dropped, a slash is added to /tmp/run/ although
  // it ends in one, and 12.345 rounds to 12.35. The minimum is larger than the maximum here, and
  // both are written as given, without swapping.
  ASSERT_TRUE(channel.createMainYamlFiles(mapOf({{"mapconfig.yaml", dir.file("mapconfig.yaml")},
                                                 {"MappingParmYamleFilePath", dir.file("profile.yaml")},
                                                 {"NAME", "job\n\n"},
                                                 {"SAVE", "/out"},
                                                 {"TEMPPATH", "/tmp/run/"},
                                                 {"reconstruction_scope_min", "12.345"},
                                                 {"reconstruction_scope_max", "5"},
                                                 {"ControlEnableFlag", "true"},
                                                 {"ControlFilePath", "/cp/points.txt\n"},
                                                 {"gpsEnableFlag", "2"}})));
  const std::string task = pythonKeys(dir.file("mapconfig.yaml"));
  // The line break at the end of each entry closes the value, so 5.0 cannot match a longer number
  // such as 5.01. ControlEnableFlag reads False in the task file although the input says true; the
  // true goes to the profile.
  for (const char* line : {"product_type=1\n", "project_name='job\\n'\n", "project_savePath='/out/'\n",
                           "project_tempPath='/tmp/run//'\n", "ControlEnableFlag=False\n", "gpsEnableFlag=True\n",
                           "reconstruction_scope_min=12.35\n", "reconstruction_scope_max=5.0\n"})
    EXPECT_NE(task.find(line), std::string::npos) << line << " in\n"
                                                  << task;
  EXPECT_EQ(task.find("ControlFilePath"), std::string::npos);
  EXPECT_NE(test_support::readBytes(dir.file("mapconfig.yaml")).find("reconstruction_scope_max: 5.00"), std::string::npos);
  const std::string profile = test_support::readBytes(dir.file("profile.yaml"));
  // The whole profile is compared, so key order counts: ControlFilePath, new to its section,
  // follows the key that was there. The minimum is the rounded one in single precision: 12.35 is
  // held as about 12.35000038, which nine digits show as 12.3500004. The path has lost its
  // trailing line break.
  EXPECT_EQ(profile,
            "mapping:\r\n  m2_map_save_min_dis: 12.3500004\r\n  m2_map_save_max_dis: 5\r\n"
            "Control_points:\r\n  ControlEnableFlag: true\r\n  ControlFilePath: /cp/points.txt");
}

// Compares a rewritten profile with the original: prints the sections and
// keys whose values differ, "order" when a section's keys are not the
// original's followed by appended ones, and "style <key>" when a flow
// sequence of the original is no longer written in flow style.
const char* kProfileDiff = R"PY(
import sys, yaml
old_text = open(sys.argv[1], 'rb').read().decode()
new_text = open(sys.argv[2], 'rb').read().decode()
old, new = yaml.safe_load(old_text), yaml.safe_load(new_text)
out = []
if list(old) != list(new): out.append('top order')
for sec in old:
    a, b = old[sec], new[sec]
    if not isinstance(a, dict):
        if a != b: out.append(sec)
        continue
    if list(b)[:len(a)] != list(a): out.append('order ' + sec)
    for k in b:
        if k not in a or a[k] != b[k]: out.append('%s.%s=%r' % (sec, k, b[k]))
flow = [l.split(':')[0].strip() for l in old_text.splitlines() if ': [' in l]
for k in flow:
    if not any(l.strip().startswith(k + ': [') for l in new_text.splitlines()): out.append('style ' + k)
print(' '.join(out))
)PY";

std::string profileDiff(const std::string& before, const std::string& after) {
  // print adds a line break, so two equal profiles give "\n"; an empty text means that the script
  // failed.
  return ql_test::runPythonCode(kProfileDiff, {before, after}).out;
}

TEST(SlamProfileRewrite, OnlyTheChosenKeysChangeOnTheGeneratedProfile) {
  test_support::TempDir dir("profile_rewrite");
  const std::string original = generatedProfile(dir);
  ASSERT_FALSE(original.empty()) << "qlx_survey did not write a profile";
  // The rewrite changes profile.yaml in place, so the comparison needs its own copy of the
  // original.
  test_support::writeBytes(dir.file("before.yaml"), original);
  ASSERT_NE(original.find("gpsNoise: ["), std::string::npos) << "the profile has no flow sequence to keep";

  // In the first case the minimum of 0.5 is not among the changes because the generated profile
  // already holds it, and "1.2,,0,-0.5" gives three numbers since the empty part is skipped. Two
  // numbers are too few for an antenna position, and without gpsEnableFlag a full one is ignored,
  // so the other two cases expect no difference.
  const struct {
    const char* what;
    QMap<QString, QString> values;
    std::string changes;
  } cases[] = {
      {"every row",
       mapOf({{"reconstruction_scope_min", "0.5"}, {"reconstruction_scope_max", "3"}, {"loopClosure", ""}, {"ControlEnableFlag", "yes"}, {"ControlFilePath", "/cp.txt"}, {"gpsEnableFlag", "0"}, {"gpsAntennaPos", "1.2,,0,-0.5"}, {"DynamicObjectRemoval", "TRUE"}}),
       "mapping.m2_map_save_max_dis=3 loop_closure.loop_closure_at_head_and_tail=False gnss.gpsEnableFlag=False "
       "gnss.gpsAntennaPos=[1.2, 0, -0.5] Control_points.ControlEnableFlag=True "
       "Control_points.ControlFilePath='/cp.txt' dyn_obj.dyn_enble=True style gpsAntennaPos\n"},
      {"two antenna numbers, no loop key",
       mapOf({{"reconstruction_scope_min", "0.5"}, {"reconstruction_scope_max", "30"}, {"gpsEnableFlag", "1"}, {"gpsAntennaPos", "1.2,0"}}),
       "\n"},
      {"antenna without the gnss flag",
       mapOf({{"reconstruction_scope_min", "0.5"}, {"reconstruction_scope_max", "30"}, {"gpsAntennaPos", "1,2,3"}}),
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::writeBytes(dir.file("profile.yaml"), original);
    QMap<QString, QString> values = c.values;
    values.insert("mapconfig.yaml", QString::fromStdString(dir.file("mapconfig.yaml")));
    values.insert("MappingParmYamleFilePath", QString::fromStdString(dir.file("profile.yaml")));
    ASSERT_TRUE(RosMemorySharing().createMainYamlFiles(values));
    EXPECT_EQ(profileDiff(dir.file("before.yaml"), dir.file("profile.yaml")), c.changes);
    const std::string after = test_support::readBytes(dir.file("profile.yaml"));
    EXPECT_TRUE(crLfThroughout(after));
    // Only the first case has this key, and it is the one whose antenna position is replaced. The
    // new list is in block style, which the script reports as "style gpsAntennaPos".
    if (c.values.contains("loopClosure"))
      EXPECT_NE(after.find("  gpsAntennaPos:\r\n    - 1.2\r\n    - 0\r\n    - -0.5\r\n"), std::string::npos) << after;
  }
}

TEST(SlamProfileRewrite, MissingSectionsStayMissingAndBadProfilesStayAsTheyWere) {
  test_support::TempDir dir("profile_bad");
  const QMap<QString, QString> gnss = mapOf({{"mapconfig.yaml", dir.file("mapconfig.yaml")},
                                             {"MappingParmYamleFilePath", dir.file("profile.yaml")},
                                             {"gpsEnableFlag", "1"},
                                             {"gpsAntennaPos", "1,2,3"}});
  test_support::writeBytes(dir.file("profile.yaml"), "gnss:\n  gpsEnableFlag: false\nother: {a: 1}\n");
  ASSERT_TRUE(RosMemorySharing().createMainYamlFiles(gnss));
  // There is no mapping section, so the scopes are dropped rather than added. The antenna key is
  // appended to gnss, and the untouched flow map keeps its braces.
  EXPECT_EQ(test_support::readBytes(dir.file("profile.yaml")),
            "gnss:\r\n  gpsEnableFlag: true\r\n  gpsAntennaPos:\r\n    - 1\r\n    - 2\r\n    - 3\r\nother: {a: 1}");
  test_support::writeBytes(dir.file("profile.yaml"), "mapping:\n  x: 1\n");
  ASSERT_TRUE(RosMemorySharing().createMainYamlFiles(gnss));
  // Now gnss is missing and is not created, while the scopes, absent from the input, are written
  // as 0.
  EXPECT_EQ(test_support::readBytes(dir.file("profile.yaml")),
            "mapping:\r\n  x: 1\r\n  m2_map_save_min_dis: 0\r\n  m2_map_save_max_dis: 0");

  // Not YAML, or a section holding a scalar: false, the bytes as they were.
  for (const std::string bad : {"mapping: [1, 2\n", "gnss: 5\n"}) {
    SCOPED_TRACE(bad);
    // The first text fails in the parser because its bracket is not closed; the second is valid
    // YAML with a number where a map is needed.
    test_support::writeBytes(dir.file("profile.yaml"), bad);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RosMemorySharing().createMainYamlFiles(gnss));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to rewrite the profile"), std::string::npos);
    EXPECT_EQ(test_support::readBytes(dir.file("profile.yaml")), bad);
  }

  // A folder where the profile's temporary file goes: the profile stays.
  test_support::writeBytes(dir.file("profile.yaml"), "mapping:\n  x: 1\n");
  // A folder at that path cannot be opened as a file, and the folder inside it keeps a plain
  // remove or rename from clearing the way.
  fs::create_directories(dir.file("profile.yaml.tmp") + "/blocker");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RosMemorySharing().createMainYamlFiles(gnss));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(endsWith(said, "\nFailed to create output file!\n")) << said;
  EXPECT_EQ(test_support::readBytes(dir.file("profile.yaml")), "mapping:\n  x: 1\n");
}

}  // namespace
