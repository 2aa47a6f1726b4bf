#include "config/ParamServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QlslamMessageCapture.h"
#include "QlslamParamFixture.h"
#include "ql_test/RecordingTestSupport.h"

namespace {

using ql::qlslam_mapper::ParamServer;
using qlslam_test::FixtureCase;

// The message of the yaml-cpp exception that the load throws, empty when it
// throws none. The console lines of the status reader are dropped.
std::string keysLoadError(ParamServer& record, const std::string& folder) {
  testing::internal::CaptureStdout();
  std::string error;
  try {
    record.loadParams(folder);
  } catch (const YAML::Exception& e) {
    error = e.msg;
  }
  testing::internal::GetCapturedStdout();
  return error;
}

// A required key and the file it belongs to.
struct RequiredKey {
  std::string name;
  bool in_task;
};

// The required keys in the order they are read: the task file's (with the
// control points on, ControlFilePath is required), then every tuning key
// except the two interpolation flags, which default.
std::vector<RequiredKey> requiredKeysInOrder() {
  std::vector<RequiredKey> keys;
  for (const char* k : {"project_name", "project_savePath", "qlslam_filename", "project_tempPath", "slam_mode", "ControlFilePath"})
    keys.push_back({k, true});
  for (const qlslam_test::TuningKey& k : qlslam_test::tuningKeys()) {
    const std::string name = k.name;
    if (name != "gpsOptInterpolationFlag" && name != "gpsTimeOffsetInterpolationFlag") keys.push_back({name, false});
  }
  return keys;
}

}  // namespace

// Each required key once removed alone, once removed with every key read
// after it: both loads fail naming that key, so the key is required and is
// read before all the keys that follow it in the list.
TEST(ParamServerKeys, EveryRequiredKeyMissingFailsNamingIt) {
  const std::vector<RequiredKey> keys = requiredKeysInOrder();
  ASSERT_EQ(keys.size(), 6u + 191u);
  test_support::TempDir dir("keys");
  std::vector<FixtureCase> fixtures;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (const bool with_later : {false, true}) {
      FixtureCase f = qlslam_test::standardCase(
          dir.str() + "/" + keys[i].name + (with_later ? "_and_later" : "") + "/", 0);
      for (std::size_t j = i; j < (with_later ? keys.size() : i + 1); ++j)
        qlslam_test::removeEntry(keys[j].in_task ? f.task : f.tuning, keys[j].name);
      fixtures.push_back(f);
    }
  }
  std::string log;
  ASSERT_TRUE(qlslam_test::writeFixtures(fixtures, dir.path, log)) << log;
  qlslam_test::QlslamMessageCapture capture;
  for (std::size_t n = 0; n < fixtures.size(); ++n) {
    const std::string& key = keys[n / 2].name;
    ParamServer record;
    EXPECT_EQ(keysLoadError(record, fixtures[n].folder), "key not found: " + key)
        << (n % 2 ? "removed with the later keys" : "removed alone");
    capture.clear();
  }
}

TEST(ParamServerKeys, WrongKindOrShortListFailsNamingTheKey) {
  struct Case {
    const char* key;
    const char* json;  // the value written
    bool in_task;
  };
  const Case cases[] = {
      {"slam_mode", "\"two\"", true},
      {"project_name", "[\"a\", \"b\"]", true},
      {"imu_tp", "\"abc\"", false},
      {"N_SCAN", "16.5", false},
      {"Cell_Size_scan2map_x", "null", false},
      {"useGpsElevation", "\"maybe\"", false},
      {"setTransformationEpsilon", "{\"a\": 1}", false},
      {"extrinsicTrans", "5", false},
      {"gpsAntennaPos", "[1, 2]", false},
      {"L_B_Trans", "[1, 2]", false},
      {"L_B_RPY", "[1, 2, 3, 4, 5, 6, 7, 8]", false},
      {"extrinsicRot", "[1, 2, 3, 4, 5, 6, 7, 8]", false},
      {"extrinsicRPY", "[]", false},
      {"L_P_Trans", "[1, \"x\", 3]", false},
  };
  test_support::TempDir dir("kinds");
  std::vector<FixtureCase> fixtures;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    FixtureCase f = qlslam_test::standardCase(dir.str() + "/case" + std::to_string(i) + "/", 0);
    qlslam_test::setEntry(cases[i].in_task ? f.task : f.tuning, cases[i].key, cases[i].json);
    fixtures.push_back(f);
  }
  std::string log;
  ASSERT_TRUE(qlslam_test::writeFixtures(fixtures, dir.path, log)) << log;
  qlslam_test::QlslamMessageCapture capture;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ParamServer record;
    const std::string error = keysLoadError(record, fixtures[i].folder);
    const std::string named = std::string("bad conversion: ") + cases[i].key;
    EXPECT_TRUE(error == named || error.rfind(named + " ", 0) == 0) << cases[i].key << ": " << error;
  }
}

TEST(ParamServerKeys, InterpolationFlagsAloneDefaultToFalse) {
  struct Case {
    const char* name;
    const char* json;  // both flags; empty: both absent
    bool expected;
  };
  const Case cases[] = {{"true", "true", true}, {"absent", "", false}, {"not a boolean", "\"sometimes\"", false}};
  test_support::TempDir dir("flags");
  std::vector<FixtureCase> fixtures;
  for (const Case& c : cases) {
    FixtureCase f = qlslam_test::standardCase(dir.str() + "/" + c.name + "/", 0);
    for (const char* key : {"gpsOptInterpolationFlag", "gpsTimeOffsetInterpolationFlag"}) {
      if (*c.json)
        qlslam_test::setEntry(f.tuning, key, c.json);
      else
        qlslam_test::removeEntry(f.tuning, key);
    }
    fixtures.push_back(f);
  }
  std::string log;
  ASSERT_TRUE(qlslam_test::writeFixtures(fixtures, dir.path, log)) << log;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    qlslam_test::QlslamMessageCapture capture;
    ParamServer record;
    EXPECT_EQ(keysLoadError(record, fixtures[i].folder), "");
    EXPECT_EQ(record.gpsOptInterpolationFlag, cases[i].expected);
    EXPECT_EQ(record.gpsTimeOffsetInterpolationFlag, cases[i].expected);
    // The keys after them are read as well.
    EXPECT_EQ(record.chunkFliterPoseSizeTh, static_cast<int>(qlslam_test::tuningNumbers("chunkFliterPoseSizeTh", 0)[0]));
  }
}
