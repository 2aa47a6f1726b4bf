/*
 * Checks how Slam_status_loader turns the YAML status file of a folder into a lidar code, a motor
 * flag and a motor version, and how Slam_status_log holds its folder until it is reset. The loader
 * tests write a status file into a scratch folder, or leave it out, then compare the returned
 * values with the text printed on stdout. Some also count the lines caught by LogCapture. The
 * fallbacks are lidar code 0, motor running and version 1, whether a key, the whole file or valid
 * YAML is absent.
 */
#include "wembo_refine/slam_status_log.h"

#include <gtest/gtest.h>

#include "InputTestSupport.h"

using input_test::LogCapture;
using input_test::ScratchDir;

namespace {

// The file name has to be the one the loader looks for in its folder; otherwise the cases would
// see only the defaults.
std::string status_file(const ScratchDir& dir, const std::string& text) {
  return dir.write("slam_status_log.yaml", text);
}

// The search resumes one character after the last hit, so overlapping matches count too.
int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
    ++n;
  return n;
}

}  // namespace

TEST(SlamStatusLoader, LidarTypeCodes) {
  struct Case {
    const char* text;
    int code;
    bool logs;
  };
  // Matching is exact and case-sensitive. YAML strips the blank after a plain XT32_300, giving 2,
  // but keeps it inside quotes, so "XT32 " matches nothing and gives 0. An absent or null value is
  // silent; a list, or a document that is not a map, adds one log line.
  const Case cases[] = {
      {"lidar_type: XT32_300\n", 2, false},
      {"lidar_type: XT32\n", 1, false},
      {"lidar_type: XT16\n", 0, false},
      {"lidar_type: xt32\n", 0, false},
      {"lidar_type: XT32_300 \n", 2, false},
      {"lidar_type: \"XT32 \"\n", 0, false},
      {"lidar_type:\n", 0, false},
      {"motor_status: 1\n", 0, false},
      {"lidar_type: [XT32]\n", 0, true},
      {"XT32\n", 0, true},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    status_file(dir, c.text);
    Slam_status_loader loader(dir.path().u8string());
    LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_EQ(loader.get_lidar_type_code(), c.code) << c.text;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[WEMBO][INFO] yamlPath: " + loader.status_file_path + "\n") << c.text;
    EXPECT_EQ(log.lines().size(), c.logs ? 1u : 0u) << c.text << log.text();
  }
}

TEST(SlamStatusLoader, MotorStatusAndVersion) {
  struct Case {
    const char* text;
    bool running;
    const char* line;
    int version;
    int log_lines;
  };
  // Status 2 alone stops the motor; 0 and 7 print the error line and count as running. Text that
  // is not a number falls back with a log line.
  const Case cases[] = {
      {"motor_status: 1\nmotor_version: 3\n", true, "> SLAM_STATUS - motor: run\r\n", 3, 0},
      {"motor_status: 2\n", false, "> SLAM_STATUS - motor: stop\r\n", 1, 0},
      {"motor_status: 0\n", true, "SLAM_STATUS error status_code default motor status: run\r\n", 1, 0},
      {"motor_status: 7\nmotor_version: 2\n", true, "SLAM_STATUS error status_code default motor status: run\r\n",
       2, 0},
      {"lidar_type: XT16\n", true, "> SLAM_STATUS - motor: run\r\n", 1, 0},
      {"motor_status: stopped\nmotor_version: v2\n", true, "> SLAM_STATUS - motor: run\r\n", 1, 2},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    status_file(dir, c.text);
    LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Slam_status_loader(dir.path().u8string()).is_motor_running(), c.running) << c.text;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.line), std::string::npos) << c.text << out;
    // The count covers the path line as well, so the scratch folder's path must not contain
    // "motor".
    EXPECT_EQ(count_of(out, "motor"), 1) << "exactly one motor line: " << out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Slam_status_loader(dir.path().u8string()).get_motor_version(), c.version) << c.text;
    testing::internal::GetCapturedStdout();
    // The capture spans both loaders, so this is the sum of both getters: "stopped" and "v2" add
    // one line each, which makes 2.
    EXPECT_EQ(static_cast<int>(log.lines().size()), c.log_lines) << c.text << log.text();
  }
}

TEST(SlamStatusLoader, MissingFileGivesDefaultsWithOneLineEach) {
  ScratchDir dir;
  Slam_status_loader loader(dir.path().u8string());
  // Each getter looks for the file itself, so the same notice is expected from all three calls.
  const std::string not_exist = "> " + loader.status_file_path + " not exist\r\n";
  testing::internal::CaptureStdout();
  EXPECT_EQ(loader.get_lidar_type_code(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), not_exist);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(loader.is_motor_running());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), not_exist + "> SLAM_STATUS - motor: run\r\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(loader.get_motor_version(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), not_exist);
}

TEST(SlamStatusLoader, NonYamlFileGivesDefaultsAfterPathLine) {
  ScratchDir dir;
  // The bracket is left open, so the whole document fails to parse. XT32 on the second line would
  // otherwise give code 1, not the expected 0.
  status_file(dir, "motor_status: [2\nlidar_type: XT32\n");
  Slam_status_loader loader(dir.path().u8string());
  const std::string path_line = "[WEMBO][INFO] yamlPath: " + loader.status_file_path + "\n";
  testing::internal::CaptureStdout();
  EXPECT_EQ(loader.get_lidar_type_code(), 0);
  EXPECT_TRUE(loader.is_motor_running());
  EXPECT_EQ(loader.get_motor_version(), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_of(out, path_line), 3) << out;
  EXPECT_EQ(out.find("failed to open yaml."), std::string::npos);
  EXPECT_EQ(out.find("not exist"), std::string::npos);
}

TEST(SlamStatusLog, FolderIsBoundOnceUntilReset) {
  Slam_status_log log;
  EXPECT_EQ(log.key_motor_status, "motor_status");
  EXPECT_EQ(log.key_lidar_type, "lidar_type");
  EXPECT_EQ(log.key_motor_version, "motor_version");
  log.set_folder("/a/");
  EXPECT_TRUE(log.flag_init_done);
  EXPECT_EQ(log.log_file_dir, "/a/");
  log.set_folder("/a/");
  EXPECT_EQ(log.log_file_dir, "/a/");
  // Clears both the flag and the folder, after which a different folder can be bound.
  log.reset();
  EXPECT_FALSE(log.flag_init_done);
  EXPECT_EQ(log.log_file_dir, "");
  log.set_folder("/b/");
  EXPECT_EQ(log.log_file_dir, "/b/");
}

TEST(SlamStatusLoader, NonAsciiFolder) {
  ScratchDir dir("状态_ü");
  // Both values differ from the defaults (0 and running), so the test fails if the file is not
  // found under this path.
  status_file(dir, "lidar_type: XT32\nmotor_status: 2\n");
  Slam_status_loader loader(dir.path().u8string());
  testing::internal::CaptureStdout();
  EXPECT_EQ(loader.get_lidar_type_code(), 1);
  EXPECT_FALSE(loader.is_motor_running());
  testing::internal::GetCapturedStdout();
}
