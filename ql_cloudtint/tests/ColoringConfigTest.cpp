/*
 * Checks where the coloring parameter file is looked up, how it parses and what the typed readers
 * accept. The fixture writes small YAML files into a temporary folder and moves the process
 * working folder, because the loader resolves its default path against that folder at the time of
 * each call. A file named through setColoringConfigFile takes precedence until the name is
 * cleared, and that setting lasts beyond the load that uses it. The last test needs no fixture: it
 * compares the shipped file with the copy in the binary folder and checks its key types in Python.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ColoringConfig.h"
#include "ql_cloudtint/ColoringRun.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"

namespace fs = std::filesystem;
using namespace cloudtint;

namespace {

// Runs the test inside its own working folder and restores the previous one.
class ColoringConfig : public ::testing::Test {
 protected:
  // Saved before the test body can change folder. TearDown also runs after a failed ASSERT, and
  // before dir_ is destroyed, so the process has already left the temporary folder by then;
  // Windows refuses to delete a folder that is some process's working folder.
  void SetUp() override { previous_ = fs::current_path(); }
  void TearDown() override { fs::current_path(previous_); }

  // Writes `text` as the parameter file below `folder`.
  static void writeConfig(const fs::path& folder, const std::string& text) {
    // The relative path can hold folders of its own, so its parent is created before the file is
    // written.
    fs::create_directories((folder / kColoringConfigRelativePath).parent_path());
    test_support::writeBytes((folder / kColoringConfigRelativePath).string(), text);
  }

  // The parameter node read with `folder` as the working folder.
  static YAML::Node loadIn(const fs::path& folder, const std::string& text) {
    // The working folder stays changed after the return; TearDown puts it back.
    writeConfig(folder, text);
    fs::current_path(folder);
    YAML::Node config;
    // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions that
    // return void.
    EXPECT_TRUE(loadColoringConfig(config));
    return config;
  }

  test_support::TempDir dir_{"coloring_config"};
  fs::path previous_;
};

// getenv returns null for an unset variable, and building a std::string from null is undefined
// behaviour, so null becomes an empty string. The existence check on the resulting path then
// reports the problem.
std::string envOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

// Both files are written before the first load, so reading 3 and then 7 shows that the folder is
// looked up again on each load.
TEST_F(ColoringConfig, FileIsFoundBelowTheCurrentWorkingFolder) {
  const fs::path first = dir_.path / "first";
  const fs::path second = dir_.path / "second";
  writeConfig(first, "Coloring: {coloring_interval: 3}\n");
  writeConfig(second, "Coloring: {coloring_interval: 7}\n");

  YAML::Node config;
  fs::current_path(first);
  ASSERT_TRUE(loadColoringConfig(config));
  EXPECT_EQ(readConfigInt32(config, "Coloring", "coloring_interval"), 3);
  // Another handle of the first document keeps it: loading rebinds the node.
  const YAML::Node kept = config;
  fs::current_path(second);
  ASSERT_TRUE(loadColoringConfig(config));
  EXPECT_EQ(readConfigInt32(config, "Coloring", "coloring_interval"), 7);
  EXPECT_EQ(readConfigInt32(kept, "Coloring", "coloring_interval"), 3);

  // No file below the working folder: an empty node, whose first read raises.
  fs::current_path(dir_.path);
  // A missing file still counts as a successful load. Callers notice it through the null node, or
  // through the exception of their first read.
  ASSERT_TRUE(loadColoringConfig(config));
  EXPECT_TRUE(config.IsNull());
  EXPECT_THROW(readConfigInt32(config, "Image", "use_fish_eye"), YAML::Exception);
}

TEST_F(ColoringConfig, ANamedFileReplacesTheWorkingFoldersUntilTheNameIsCleared) {
  writeConfig(dir_.path / "working", "Coloring: {coloring_interval: 3}\n");
  writeConfig(dir_.path / "installed", "Coloring: {coloring_interval: 9}\n");
  fs::current_path(dir_.path / "working");
  setColoringConfigFile((dir_.path / "installed" / kColoringConfigRelativePath).wstring());
  YAML::Node config;
  ASSERT_TRUE(loadColoringConfig(config));
  EXPECT_EQ(readConfigInt32(config, "Coloring", "coloring_interval"), 9);
  // A named file that doesn't exist gives a null node. The loader doesn't fall back to the working
  // folder, although a file with the value 3 lies there.
  setColoringConfigFile((dir_.path / "absent.yaml").wstring());
  ASSERT_TRUE(loadColoringConfig(config));
  EXPECT_TRUE(config.IsNull());
  // Ends the override, so the working folder's value 3 is back. It also keeps the name from
  // leaking into tests that run later in the same process.
  setColoringConfigFile(L"");
  ASSERT_TRUE(loadColoringConfig(config));
  EXPECT_EQ(readConfigInt32(config, "Coloring", "coloring_interval"), 3);
}

TEST_F(ColoringConfig, FileThatIsNotYamlRaisesTheParserError) {
  // Neither the list nor the inner map is closed. Unlike a missing file, which loads as null, a
  // malformed one lets yaml-cpp's exception escape from the loader.
  writeConfig(dir_.path, "Image: [use_fish_eye: 0\n  : {\n");
  fs::current_path(dir_.path);
  YAML::Node config;
  EXPECT_THROW(loadColoringConfig(config), YAML::ParserException);
}

TEST_F(ColoringConfig, TypedReadersFollowYamlTypes) {
  const YAML::Node config = loadIn(dir_.path,
                                   "Image:\n"
                                   "  use_fish_eye: 2\n"
                                   "  use_wideangle: 1\n"
                                   "  yes_text: yes\n"
                                   "  on_text: On\n"
                                   "  off_text: OFF\n"
                                   "  path: /data/中文/a.las\n"
                                   "K7:\n"
                                   "  crop_range_indoor_x: 12.5\n"
                                   "  whole: 3\n"
                                   "  big: 3000000000\n"
                                   "  half: 2.5\n"
                                   "  word: many\n"
                                   "Scalar: 5\n");
  // Fisheye mode is any value other than 0.
  EXPECT_EQ(readConfigInt32(config, "Image", "use_fish_eye"), 2);
  // YAML 1.1 spells booleans as yes/no and on/off too, in lower case, capitalised or all upper
  // case.
  EXPECT_TRUE(readConfigBool(config, "Image", "yes_text"));
  EXPECT_TRUE(readConfigBool(config, "Image", "on_text"));
  EXPECT_FALSE(readConfigBool(config, "Image", "off_text"));
  // The non-ASCII path must come back as the same UTF-8 bytes.
  EXPECT_EQ(readConfigText(config, "Image", "path"), "/data/中文/a.las");
  EXPECT_DOUBLE_EQ(readConfigDouble(config, "K7", "crop_range_indoor_x"), 12.5);
  // Whole numbers are valid doubles, so a user may leave out the decimal point.
  EXPECT_DOUBLE_EQ(readConfigDouble(config, "K7", "whole"), 3.0);

  // The integer 1 is no YAML boolean; a fraction or an out-of-range value is
  // no 32-bit integer; a word is no number.
  EXPECT_THROW(readConfigBool(config, "Image", "use_wideangle"), YAML::BadConversion);
  EXPECT_THROW(readConfigInt32(config, "K7", "half"), YAML::BadConversion);
  // 3000000000 exceeds 2147483647, and the reader raises instead of wrapping around.
  EXPECT_THROW(readConfigInt32(config, "K7", "big"), YAML::BadConversion);
  EXPECT_THROW(readConfigDouble(config, "K7", "word"), YAML::BadConversion);
  // Missing key or section, and a section that is no map.
  EXPECT_THROW(readConfigInt32(config, "Image", "coloring_interval"), YAML::Exception);
  // These checks name the base class because a failed lookup is not a failed conversion;
  // BadConversion above derives from it.
  EXPECT_THROW(readConfigInt32(config, "Coloring", "coloring_interval"), YAML::Exception);
  EXPECT_THROW(readConfigInt32(config, "Scalar", "use_fish_eye"), YAML::Exception);
}

// The shipped file holds every key of the parameter table with its type, as an
// independent YAML reader sees it, and the build copies it unchanged into the
// binary folder.
TEST(ColoringConfigFile, ShippedFileHoldsEveryKeyWithItsType) {
  const std::string shipped = envOrEmpty("QL_CLOUDTINT_SHARE_DIR") + "/algorithmConfiguration/coloringConfig.yaml";
  const std::string copied = envOrEmpty("QL_CLOUDTINT_BIN_DIR") + "/" + kColoringConfigRelativePath;
  ASSERT_TRUE(fs::exists(shipped)) << shipped;
  // Compared byte for byte, so even changed line endings in the copy would fail.
  EXPECT_EQ(test_support::readBytes(copied), test_support::readBytes(shipped));

  // Prints one line for each key that is missing or has another type, otherwise "ok", so a failure
  // shows the keys at fault. The K7 names are generated: two places times three axes give six
  // keys, such as crop_range_indoor_x. A float key written as 12 would load as int and be
  // reported.
  const std::string check = R"PY(
import sys, yaml
doc = yaml.safe_load(open(sys.argv[1], encoding="utf-8"))
types = {
  "Image": {"use_fish_eye": int, "use_wideangle": bool, "ori_wideangle_las_savepath": str,
            "wideangle_caliyaml_path": str, "convert_wideangle_las_savepath": str,
            "fish_eye_pose_save_path": str},
  "Coloring": {"coloring_interval": int},
  "K7": {k: float for k in ["crop_range_%s_%s" % (w, a) for w in ("indoor", "outdoor") for a in "xyz"]},
  "DynamicMatch": {k: int for k in ["use_dynamic_match", "angle_delta_threshold_s", "angle_delta_threshold_t",
                   "angle_delta_threshold_f", "radius_search_s", "radius_search_t", "radius_search_f",
                   "zoom_out_factor", "img_delta_rgb_threshold", "img_line_length_threshold",
                   "pts_delta_rgb_threshold", "pts_line_length_threshold"]},
}
bad = []
for section, keys in types.items():
  for key, kind in keys.items():
    value = doc.get(section, {}).get(key, None)
    # bool is a subclass of int in Python: compare the exact type.
    if type(value) is not kind:
      bad.append("%s/%s: %r" % (section, key, value))
print("\n".join(bad) if bad else "ok")
)PY";
  const ql_test::CommandResult result = ql_test::runPythonCode(check, {shipped});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "ok\n");

  // The library's own readers agree on the keys a panorama run reads.
  const YAML::Node config = YAML::LoadFile(shipped);
  // Pins the shipped defaults: changing them in the YAML file means changing them here as well.
  EXPECT_EQ(readConfigInt32(config, "Image", "use_fish_eye"), 0);
  EXPECT_FALSE(readConfigBool(config, "Image", "use_wideangle"));
  EXPECT_EQ(readConfigInt32(config, "Coloring", "coloring_interval"), 5);
  EXPECT_GT(readConfigDouble(config, "K7", "crop_range_outdoor_x"),
            readConfigDouble(config, "K7", "crop_range_indoor_x"));
}
