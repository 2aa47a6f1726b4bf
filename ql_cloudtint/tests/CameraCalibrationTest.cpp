/*
 * Checks that calibration values are read from a status record's YAML node and from a file on
 * disk. Both tests walk a table of YAML texts and compare the resulting list exactly. Unusable
 * input has to give an empty list without an exception.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "CameraCalibration.h"
#include "common/Utf8Path.h"
#include "ql_test/RecordingTestSupport.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"

using namespace cloudtint;

namespace {

// The values stand in the order XS, YS, ZS, FAI, OMI, KA, whatever order the text has.
const std::vector<double> kSix = {0.1, -0.2, 0.35, 1.5, -0.25, 3.0};

// Only the reader is under EXPECT_NO_THROW. If it throws, the list stays empty, but the failure is
// already recorded even where an empty list is expected.
CalibrationList fromStatus(const std::string& yaml) {
  Slam_status_yaml_qldata_pack status;
  status.node.reset(YAML::Load(yaml));
  CalibrationList values;
  EXPECT_NO_THROW(values = readCameraNodeCalibration(status));
  return values;
}

}  // namespace

TEST(CameraCalibration, StatusNodeGivesSixValuesOrNone) {
  struct Case {
    const char* name;
    std::string yaml;
    std::vector<double> expected;
  };
  // The status reader gives six values even when COLD and ROWD are both present.
  const Case cases[] = {
      {"keys in another order, extra keys, fisheye offsets ignored",
       "post_proc: {already_convert_to_big_coord: true}\n"
       "camera_node: {KA: 3.0, COLD: 12, OMI: -0.25, ROWD: 7, FAI: 1.5, ZS: 0.35, YS: -0.2, XS: 0.1, note: x}\n",
       kSix},
      {"lacks only KA", "camera_node: {XS: 0.1, YS: -0.2, ZS: 0.35, FAI: 1.5, OMI: -0.25, COLD: 1, ROWD: 2}\n", {}},
      {"value not a number", "camera_node: {XS: 0.1, YS: -0.2, ZS: zero, FAI: 1.5, OMI: -0.25, KA: 3.0}\n", {}},
      {"value is null", "camera_node: {XS: 0.1, YS: -0.2, ZS: ~, FAI: 1.5, OMI: -0.25, KA: 3.0}\n", {}},
      {"no camera_node", "XS: 0.1\nYS: -0.2\nZS: 0.35\nFAI: 1.5\nOMI: -0.25\nKA: 3.0\n", {}},
      {"camera_node is a text", "camera_node: none\n", {}},
      {"camera_node is a list", "camera_node: [0.1, -0.2, 0.35, 1.5, -0.25, 3.0]\n", {}},
      {"empty document", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fromStatus(c.yaml), c.expected);
  }
}

TEST(CameraCalibration, FileGivesSixOrEightValuesOrNone) {
  test_support::TempDir dir("calibration");
  const std::string six = "KA: 3.0\nOMI: -0.25\nFAI: 1.5\nZS: 0.35\nYS: -0.2\nXS: 0.1\nextra: [1, 2]\n";
  // COLD comes seventh and ROWD eighth, although the text below names ROWD first.
  std::vector<double> eight = kSix;
  eight.push_back(-16);
  eight.push_back(24.5);
  struct Case {
    const char* name;
    const char* contents;  // null: no file
    std::vector<double> expected;
  };
  // The cases keep pointers into these strings, so the strings must outlive the table.
  const std::string withBoth = six + "ROWD: 24.5\nCOLD: -16\n";
  const std::string withCold = six + "COLD: -16\n";
  const std::string withRowd = six + "ROWD: 24.5\n";
  const std::string lacksKa = "XS: 0.1\nYS: -0.2\nZS: 0.35\nFAI: 1.5\nOMI: -0.25\nCOLD: 1\nROWD: 2\n";
  const std::string badNumber = "XS: 0.1\nYS: -0.2\nZS: 0.35\nFAI: 1.5\nOMI: -0.25\nKA: 3.0rad\n";
  // An unreadable offset empties the whole list, whereas a lone COLD or ROWD is merely ignored.
  const std::string badOffset = six + "COLD: left\nROWD: 2\n";
  const Case cases[] = {
      {"six keys, any order", six.c_str(), kSix},
      {"COLD and ROWD", withBoth.c_str(), eight},
      {"COLD without ROWD", withCold.c_str(), kSix},
      {"ROWD without COLD", withRowd.c_str(), kSix},
      {"lacks KA", lacksKa.c_str(), {}},
      {"value not a number", badNumber.c_str(), {}},
      {"offset not a number", badOffset.c_str(), {}},
      {"not YAML", "XS: [0.1\n  : {\n", {}},
      {"empty file", "", {}},
      {"missing file", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-ASCII folder: the wide path must reach the file unchanged.
    const std::string file = dir.str() + "/标定 " + c.name + ".yaml";
    // A null pointer leaves the file absent, while an empty text creates an empty file.
    if (c.contents)
      test_support::writeBytes(file, c.contents);
    CalibrationList values;
    EXPECT_NO_THROW(values = readCalibrationYaml(ql::common::utf8ToWide(file)));
    EXPECT_EQ(values, c.expected);
  }
}
