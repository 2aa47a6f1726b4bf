/*
 * Loads task, tuning and status files through ParamServer and compares the record's fields, its
 * log lines and its error messages with what the files held. Each loading test follows the same
 * path: describe fixtures as lists of key and JSON text, write them into a temporary folder, load
 * that folder, then compare. Fixtures come in variants 0 and 1, and the expected numbers are
 * looked up by variant, so a check must name the one that was written. Two tests use the
 * process-wide instance and release it before and after; the others load into a local record and
 * leave no shared state behind.
 */
#include "config/ParamServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "QlslamMessageCapture.h"
#include "QlslamParamFixture.h"
#include "ql_test/RecordingTestSupport.h"

namespace {

using ql::qlslam_mapper::ParamServer;
using qlslam_test::Entries;
using qlslam_test::FixtureCase;

// The message of the yaml-cpp exception that load throws, empty when it
// throws none.
std::string loadError(ParamServer& record, const std::string& folder) {
  // Only yaml-cpp exceptions become text; anything else passes through and fails the test. msg is
  // the bare message, whereas what() would add the position in the file and break exact
  // comparison.
  try {
    record.loadParams(folder);
  } catch (const YAML::Exception& e) {
    return e.msg;
  }
  return "";
}

// Applies edits to entries: an empty JSON text removes the key.
void applyEdits(Entries& entries, const Entries& edits) {
  // The JSON text null is not empty, so it writes a null value instead of removing the key; the
  // cases for absent and null keys depend on that difference.
  for (const auto& [key, json] : edits) {
    if (json.empty())
      qlslam_test::removeEntry(entries, key);
    else
      qlslam_test::setEntry(entries, key, json);
  }
}

}  // namespace

// Loads variant 0 through the process-wide instance from a path with Chinese characters, an umlaut
// and a space, then checks the fields, the order in which files are opened and the form of the
// printed parameter block.
TEST(ParamServerLoad, CompleteFilesInNonAsciiFolderLoadAndPrintRunLogLines) {
  test_support::TempDir dir("参数_ü");
  const std::string folder = dir.str() + "/项目 一/";
  std::string log;
  ASSERT_TRUE(qlslam_test::writeFixtures({qlslam_test::standardCase(folder, 0)}, dir.path, log)) << log;

  // Releasing first gives a record untouched by earlier tests, including one that stopped at a
  // failed ASSERT before its own release.
  ParamServer::releaseInstance();
  ParamServer& record = *ParamServer::instance();
  // Must exist before loadParams, because the checks below read the messages logged during the
  // load.
  qlslam_test::QlslamMessageCapture capture;
  record.loadParams(folder);
  qlslam_test::expectTaskFields(record, folder, 0);
  qlslam_test::expectTuningFields(record, 0);
  // The status file can replace N_SCAN, so this confirms that the tuning value came through here.
  EXPECT_EQ(record.N_SCAN, static_cast<int>(qlslam_test::tuningNumbers("N_SCAN", 0)[0]));

  const std::vector<qlslam_test::CapturedMessage> messages = capture.messages();
  // The files in the order they are read: task, tuning, then the task file
  // again and the status file for the scan-line count.
  std::vector<std::string> yaml_paths;
  for (const auto& m : messages) {
    const std::size_t at = m.text.find("yamlPath:  \"");
    // The marker is 12 characters long, so the path starts at at + 12; subtracting 13 also drops
    // the closing quote, which must end the message. With at = 0 and the path a/b the text has 16
    // characters, and 16 - 0 - 13 = 3 are taken.
    if (at != std::string::npos) yaml_paths.push_back(m.text.substr(at + 12, m.text.size() - at - 13));
  }
  // Paths are compared as logged, without normalising, so the double slash after temp is part of
  // the expected text.
  EXPECT_EQ(yaml_paths, (std::vector<std::string>{folder + "mapconfig.yaml", folder + "tuning/qlslam.yaml",
                                                  folder + "mapconfig.yaml", folder + "temp//slam_status_log.yaml"}));
  EXPECT_NE(capture.text().find("initial slam_min_dis:  1  scan_match_mindis:  0.5  scan_match_maxdis:  1.5\n"),
            std::string::npos)
      << capture.text();

  // The message count stands for "not found". The loop has no break, so if the heading occurs more
  // than once, the last one counts.
  std::size_t first = messages.size();
  for (std::size_t i = 0; i < messages.size(); ++i)
    if (messages[i].text.find("==== QLSLAM Parameters ====") != std::string::npos) first = i;
  ASSERT_LT(first, messages.size()) << capture.text();
  EXPECT_GT(messages.size() - first, 10u);
  // Prefix, two spaces, a timestamp with a hyphen between day and hour, three spaces, then text
  // that must start at once. Only the head of the message is matched; the rest is free.
  const std::regex head(R"(^\[QLSLAM\]  \d{4}-\d{2}-\d{2}-\d{2}:\d{2}:\d{2}   \S)");
  bool quoted_name = false;
  // Runs to the last message, so the parameter block has to be the last thing the load logs: a
  // later message from another function would fail the checks on function and file.
  for (std::size_t i = first; i < messages.size(); ++i) {
    const qlslam_test::CapturedMessage& m = messages[i];
    EXPECT_TRUE(std::regex_search(m.text, head)) << m.text;
    EXPECT_EQ(m.type, QtDebugMsg);
    EXPECT_NE(m.function.find("printParams"), std::string::npos) << m.function;
    EXPECT_NE(m.file.find("ParamServer_print.cpp"), std::string::npos) << m.file;
    EXPECT_GT(m.line, 0);
    quoted_name = quoted_name || m.text.find("project_name:  \"工程A\"") != std::string::npos;
  }
  EXPECT_TRUE(quoted_name) << capture.text();
  // The values printed under other names than their fields'.
  const std::vector<double> lp = qlslam_test::tuningNumbers("L_P_Trans", 0);
  char ext_lp[128];
  // The expected text is built from the fixture's numbers with %g, which gives six significant
  // digits and no trailing zeros. Three such values need at most 13 characters each, so the line
  // fits the buffer.
  std::snprintf(ext_lp, sizeof ext_lp, "   extLPTrans:  %g %g %g\n", lp[0], lp[1], lp[2]);
  for (const std::string& item :
       {std::string("slam_min_dis:  1 slam_max_dis:  60 "), std::string("lidar_min_dis:  0.5 lidar_max_dis:  60 "),
        "cloud_add:  " + std::to_string(record.cloud_add) + "\n", std::string("ControlPointsEnableFlag:  true "),
        std::string(ext_lp)})
    EXPECT_NE(capture.text().find(item), std::string::npos) << item;
  // The reference record must not be used after this point.
  ParamServer::releaseInstance();
}

// Loads two variants into one record. A value kept from the first load shows up wherever the
// variants differ.
TEST(ParamServerLoad, SecondLoadOverwritesEveryField) {
  test_support::TempDir dir("overwrite");
  const std::string first = dir.str() + "/a/";
  const std::string second = dir.str() + "/b/";
  std::string log;
  ASSERT_TRUE(qlslam_test::writeFixtures({qlslam_test::standardCase(first, 0), qlslam_test::standardCase(second, 1)},
                                         dir.path, log))
      << log;
  qlslam_test::QlslamMessageCapture capture;
  ParamServer record;
  record.loadParams(first);
  qlslam_test::expectTuningFields(record, 0);
  record.loadParams(second);
  qlslam_test::expectTaskFields(record, second, 1);
  qlslam_test::expectTuningFields(record, 1);
}

TEST(ParamServerLoad, RecordStartsAtZeroAndIsOnePerProcessUntilReleased) {
  ParamServer::releaseInstance();
  ParamServer* record = ParamServer::instance();
  EXPECT_EQ(ParamServer::instance(), record);
  // A field passes if it yields no numbers at all or exactly one zero; a list of several zeros
  // would fail.
  for (const qlslam_test::TuningKey& key : qlslam_test::tuningKeys()) {
    const std::vector<double> numbers = key.field(*record);
    EXPECT_TRUE(numbers.empty() || numbers == std::vector<double>{0.0}) << key.name;
  }
  EXPECT_TRUE(record->project_name.empty() && record->ControlFilePath.empty());
  EXPECT_EQ(record->slam_mode, 0);
  // Eigen leaves a fixed-size matrix uninitialised by default, so the zeros have to be set by the
  // record itself.
  EXPECT_EQ(record->lbRotation, Eigen::Matrix3d::Zero());
  EXPECT_FALSE(record->getPcdConversionDone());
  // Two non-default values are planted: the flag must be visible through a second instance() call,
  // and both must be gone after the release.
  record->setPcdConversionDone(true);
  record->dis_indoor = 7.0f;
  EXPECT_TRUE(ParamServer::instance()->getPcdConversionDone());
  ParamServer::releaseInstance();
  // Values are compared, not addresses, since a new record may be allocated where the old one was.
  // The old pointer is not used from here on.
  EXPECT_EQ(ParamServer::instance()->dis_indoor, 0.0f);
  EXPECT_FALSE(ParamServer::instance()->getPcdConversionDone());
  ParamServer::releaseInstance();
}

// Table of small edits to variant 0, covering defaults, clamps and fallbacks. For example, a
// reconstruction_scope_max of 20 is raised to 30, 120 is lowered to 90, and an absent or textual
// one becomes 90.
TEST(ParamServerLoad, TaskFileCases) {
  using Check = std::function<void(const ParamServer&, const std::string& folder, const std::string& messages)>;
  // One row of the table. check also runs after a failed load, so it may see a partly filled
  // record.
  struct Case {
    const char* name;
    Entries task;        // edits of variant 0; an empty value removes the key
    Entries tuning;      // edits of variant 0
    const char* status;  // text of the status file; nullptr: no file
    const char* tuning_file;
    const char* error;  // message of the failed load; nullptr: the load succeeds
    Check check;
  };
  const char* const xt16 = "lidar_type: XT16\nmotor_status: 1\n";
  const char* const tuning_dir = "tuning/qlslam.yaml";
  // Captured by value in the check for a missing status file; the other checks capture nothing.
  const float n_scan = static_cast<float>(qlslam_test::tuningNumbers("N_SCAN", 0)[0]);
  const Case cases[] = {
      {"slam_mode 0", {{"slam_mode", "0"}}, {{"readCloud_add", "5"}}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) {
         // Mode 0 is replaced by 2. readCloud_add is set to 5 so that a cloud_add of 0 shows the
         // setting was ignored.
         EXPECT_EQ(p.slam_mode, 2);
         EXPECT_EQ(p.cloud_add, 0);
       }},
      {"slam_mode 3", {{"slam_mode", "3"}}, {{"readCloud_add", "5"}}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) {
         // The same replacement for a value above the accepted modes.
         EXPECT_EQ(p.slam_mode, 2);
         EXPECT_EQ(p.cloud_add, 0);
       }},
      {"slam_mode 1", {{"slam_mode", "1"}}, {{"readCloud_add", "5"}}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) {
         // Of the four modes tried, this is the one in which readCloud_add reaches cloud_add.
         EXPECT_EQ(p.slam_mode, 1);
         EXPECT_EQ(p.cloud_add, 5);
       }},
      {"slam_mode 2", {{"slam_mode", "2"}}, {{"readCloud_add", "5"}}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) {
         EXPECT_EQ(p.slam_mode, 2);
         EXPECT_EQ(p.cloud_add, 0);
       }},
      {"scope max 20", {{"reconstruction_scope_max", "20"}}, {}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) { EXPECT_EQ(p.reconstruction_scope_max, 30.0f); }},
      {"scope max 120", {{"reconstruction_scope_max", "120"}}, {}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) { EXPECT_EQ(p.reconstruction_scope_max, 90.0f); }},
      {"scope max absent", {{"reconstruction_scope_max", ""}}, {}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) { EXPECT_EQ(p.reconstruction_scope_max, 90.0f); }},
      {"scope max text", {{"reconstruction_scope_max", "\"far\""}}, {}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) { EXPECT_EQ(p.reconstruction_scope_max, 90.0f); }},
      // .nan converts but would pass both clamps; it counts as not convertible.
      {"scope limits .nan", {{"reconstruction_scope_max", "NaN"}, {"reconstruction_scope_min", "NaN"}}, {}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) {
         EXPECT_EQ(p.reconstruction_scope_max, 90.0f);
         EXPECT_EQ(p.reconstruction_scope_min, 1.0f);
         // The lidar range spans both pairs of limits: the smaller minimum of 1 and 0.5, and the
         // larger maximum of 90 and 1.5.
         EXPECT_EQ(p.lidar_min_dis, 0.5f);
         EXPECT_EQ(p.lidar_max_dis, 90.0f);
       }},
      {"scope min absent", {{"reconstruction_scope_min", ""}}, {}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) { EXPECT_EQ(p.reconstruction_scope_min, 1.0f); }},
      {"scope min text", {{"reconstruction_scope_min", "\"near\""}}, {}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) { EXPECT_EQ(p.reconstruction_scope_min, 1.0f); }},
      {"scope min 0.5 under scan_match_mindis 1.0", {{"reconstruction_scope_min", "0.5"}}, {{"scan_match_mindis", "1.0"}}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) { EXPECT_EQ(p.lidar_min_dis, 0.5f); }},
      {"scan_match_maxdis 100 over scope 90", {{"reconstruction_scope_max", "90"}}, {{"scan_match_maxdis", "100"}}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) {
         // The cap of 90 applies to the scope but not to scan_match_maxdis, so the lidar maximum
         // becomes the larger value, 100.
         EXPECT_EQ(p.reconstruction_scope_max, 90.0f);
         EXPECT_EQ(p.lidar_max_dis, 100.0f);
       }},
      {"qlslamfilepath absent", {{"qlslamfilepath", ""}}, {}, xt16, "qlslam.yaml", nullptr, [](const ParamServer& p, const std::string& folder, const std::string&) {
         // Without the key the task folder itself is used. This row writes the tuning file there,
         // so matching tuning fields prove it was found.
         EXPECT_EQ(p.qlslamfilepath, folder);
         qlslam_test::expectTuningFields(p, 0);
       }},
      {"qlslamfilepath null", {{"qlslamfilepath", "null"}}, {}, xt16, tuning_dir, "key not found: scan_match_mindis", [](const ParamServer& p, const std::string&, const std::string& messages) {
         // A null is taken as the text "null" and joined directly to the file name. The tuning
         // file that was written is never reached, and the load fails at a required tuning key
         // rather than at opening the file.
         EXPECT_EQ(p.qlslamfilepath, "null");
         EXPECT_NE(messages.find("yamlPath:  \"nullqlslam.yaml\""), std::string::npos) << messages;
       }},
      {"correctionfilepath absent", {{"correctionfilepath", ""}}, {}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string& folder, const std::string&) { EXPECT_EQ(p.correctionfilepath, folder); }},
      {"correctionfilepath null", {{"correctionfilepath", "null"}}, {}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) { EXPECT_EQ(p.correctionfilepath, "null"); }},
      {"ControlEnableFlag false", {{"ControlEnableFlag", "false"}}, {}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) {
         // The task file still has a ControlFilePath; with the flag off it is not taken over.
         EXPECT_FALSE(p.ControlEnableFlag);
         EXPECT_EQ(p.ControlFilePath, "");
       }},
      {"three flags absent", {{"gpsEnableFlag", ""}, {"gpsSmoothEnableFlag", ""}, {"ControlEnableFlag", ""}, {"ControlFilePath", ""}}, {}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) {
         // ControlFilePath is removed as well, and the load still succeeds: the key is required
         // only while the control points are on.
         EXPECT_FALSE(p.gpsEnableFlag || p.gpsSmoothEnableFlag || p.ControlEnableFlag);
       }},
      {"three flags not booleans", {{"gpsEnableFlag", "\"maybe\""}, {"gpsSmoothEnableFlag", "3"}, {"ControlEnableFlag", "[true]"}}, {}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) {
         // A word, a number and a list all count as false here instead of failing the load.
         EXPECT_FALSE(p.gpsEnableFlag || p.gpsSmoothEnableFlag || p.ControlEnableFlag);
         EXPECT_EQ(p.ControlFilePath, "");
       }},
      {"total_pcdNum absent", {{"total_pcdNum", ""}}, {}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) { EXPECT_EQ(p.total_pcdNum, 0); }},
      {"total_pcdNum text", {{"total_pcdNum", "\"many\""}}, {}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) { EXPECT_EQ(p.total_pcdNum, 0); }},
      {"status XT32", {}, {{"N_SCAN", "16"}}, "lidar_type: XT32\n", tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) { EXPECT_EQ(p.N_SCAN, 32); }},
      {"status XT32 over 64", {}, {{"N_SCAN", "64"}}, "lidar_type: XT32\nmotor_status: 2\n", tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) { EXPECT_EQ(p.N_SCAN, 32); }},
      {"status xt32", {}, {{"N_SCAN", "16"}}, "lidar_type: xt32\n", tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) { EXPECT_EQ(p.N_SCAN, 16); }},
      {"status XT16", {}, {{"N_SCAN", "16"}}, "lidar_type: XT16\n", tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) { EXPECT_EQ(p.N_SCAN, 16); }},
      {"no status file", {}, {}, nullptr, tuning_dir, nullptr, [n_scan](const ParamServer& p, const std::string&, const std::string&) {
         // With no status file the load succeeds and the tuning value stays. In the rows above,
         // XT32 forces 32 over both 16 and 64, while lower-case xt32 changes nothing.
         EXPECT_EQ(static_cast<float>(p.N_SCAN), n_scan);
       }},
      // A rotation of 90 degrees about z, row by row: the quaternion is
      // (x, y, z, w) = (0, 0, sin 45°, cos 45°).
      {"extrinsicRPY rotation", {}, {{"extrinsicRPY", "[0, -1, 0, 1, 0, 0, 0, 0, 1]"}}, xt16, tuning_dir, nullptr, [](const ParamServer& p, const std::string&, const std::string&) {
         Eigen::Matrix3d rz;
         rz << 0, -1, 0, 1, 0, 0, 0, 0, 1;
         EXPECT_EQ(p.extrinsicRpyMatrix, rz);
         const Eigen::Vector4d q = p.extrinsicRpyQuaternion.coeffs();  // x, y, z, w
         // The trace is 1, so w = sqrt(1 + 1) / 2 = 0.7071, and z = (1 + 1) / (4w) = 0.7071. The
         // negated quaternion is the same rotation but would fail this comparison.
         EXPECT_TRUE(q.isApprox(Eigen::Vector4d(0, 0, std::sqrt(0.5), std::sqrt(0.5)), 1e-12)) << q.transpose();
         // extrinsicRot keeps its own list.
         const std::vector<double> rot = qlslam_test::tuningNumbers("extrinsicRot", 0);
         // Element (row, column) comes from index 3 * row + column, so (0, 1) is entry 1 and (1,
         // 0) is entry 3; a column-wise reading would swap them.
         EXPECT_EQ(p.extrinsicRotMatrix(0, 1), rot[1]);
         EXPECT_EQ(p.extrinsicRotMatrix(1, 0), rot[3]);
       }},
  };

  test_support::TempDir dir("task_cases");
  std::vector<FixtureCase> fixtures;
  // All fixtures are prepared first and written in one call. The index ties a folder to its row,
  // so both loops must keep the same order.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    FixtureCase f = qlslam_test::standardCase(dir.str() + "/case" + std::to_string(i) + "/", 0);
    applyEdits(f.task, cases[i].task);
    applyEdits(f.tuning, cases[i].tuning);
    f.tuning_file = cases[i].tuning_file;
    // Drops any extra files the standard case brings, so that a null status really means there is
    // no status file.
    f.texts.clear();
    if (cases[i].status) f.texts.emplace_back("temp/slam_status_log.yaml", cases[i].status);
    fixtures.push_back(f);
  }
  std::string log;
  ASSERT_TRUE(qlslam_test::writeFixtures(fixtures, dir.path, log)) << log;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Capture and record are new for each row, so neither messages nor field values carry over
    // from the row before.
    qlslam_test::QlslamMessageCapture capture;
    ParamServer record;
    // Googletest allows one stdout capture at a time. loadError returns yaml-cpp failures as text,
    // so the matching GetCapturedStdout is reached after them too.
    testing::internal::CaptureStdout();
    const std::string error = loadError(record, fixtures[i].folder);
    testing::internal::GetCapturedStdout();
    // A null error means that the load must succeed, which loadError reports as an empty string.
    EXPECT_EQ(error, cases[i].error ? cases[i].error : "");
    cases[i].check(record, fixtures[i].folder, capture.text());
  }
}
