/*
 * Feeds small YAML status files from temporary folders to Slam_status_loader and checks both what
 * its two getters return and the exact text they print. Two channels are watched separately:
 * gtest's stdout capture takes the printed status lines, while QlslamMessageCapture takes the run
 * log. A stdout capture has to be collected before the next one starts, since gtest allows one at
 * a time. The last test needs no file and checks how Slam_status_log builds its path from a
 * folder.
 */
#include "input/Slam_status_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "QlslamMessageCapture.h"
#include "ql_test/RecordingTestSupport.h"

namespace {

using ql::qlslam_mapper::Slam_status_loader;

// The status file of a folder, as the device writes it.
void writeStatusFile(const test_support::TempDir& dir, const std::string& text) {
  // The name must equal the loader's own file name, or the getters would take the missing-file
  // path and return their defaults.
  test_support::writeBytes(dir.file("slam_status_log.yaml"), text);
}

}  // namespace

TEST(SlamStatusLoader, LidarTypeIsXt32OnlyForTheExactText) {
  struct Case {
    const char* text;
    bool xt32;
  };
  // The parsed value is compared, so quotes around XT32 make no difference, but letter case, a
  // suffix or a blank inside the quotes does. An absent key and a YAML null (~) give false without
  // throwing.
  const Case cases[] = {
      {"lidar_type: XT32\n", true},
      {"lidar_type: \"XT32\"\nmotor_status: 2\n", true},
      {"lidar_type: xt32\n", false},
      {"lidar_type: XT16\n", false},
      {"lidar_type: XT32_300\n", false},
      {"lidar_type: \"XT32 \"\n", false},
      {"motor_status: 1\n", false},
      {"lidar_type: ~\n", false},
  };
  qlslam_test::QlslamMessageCapture capture;
  for (const Case& c : cases) {
    test_support::TempDir dir("status_type");
    writeStatusFile(dir, c.text);
    Slam_status_loader loader(dir.str() + "/");
    testing::internal::CaptureStdout();
    EXPECT_EQ(loader.is_lidar_xt32(), c.xt32) << c.text;
    // With the file present the type getter prints nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.text;
  }
}

TEST(SlamStatusLoader, MotorStatusPrintsItsLine) {
  struct Case {
    const char* text;
    bool running;
    const char* line;
  };
  const char* const run = "> SLAM_STATUS - motor: run\r\n";
  const char* const error = "SLAM_STATUS error status_code default motor status: run\r\n";
  // Only 2 means stopped. Another number, such as 7, prints the error line and falls back to
  // running, whereas an absent key counts as 1 and prints the normal run line.
  const Case cases[] = {
      {"motor_status: 1\n", true, run},
      {"motor_status: 2\n", false, "> SLAM_STATUS - motor: stop\r\n"},
      {"motor_status: 0\n", true, error},
      {"motor_status: 7\n", true, error},
      {"motor_status: -2\n", true, error},
      {"lidar_type: XT32\n", true, run},
  };
  qlslam_test::QlslamMessageCapture capture;
  for (const Case& c : cases) {
    test_support::TempDir dir("status_motor");
    writeStatusFile(dir, c.text);
    Slam_status_loader loader(dir.str() + "/");
    testing::internal::CaptureStdout();
    EXPECT_EQ(loader.check_motor_running(), c.running) << c.text;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.text;
  }
}

TEST(SlamStatusLoader, ValueOfAnotherKindThrowsNamingTheKey) {
  test_support::TempDir dir("status_kind");
  // Both values are of the wrong kind, a list and a word in place of a number, yet each getter
  // names just its own key, so one bad entry does not hide the other.
  writeStatusFile(dir, "lidar_type: [XT32]\nmotor_status: stopped\n");
  Slam_status_loader loader(dir.str() + "/");
  qlslam_test::QlslamMessageCapture capture;
  try {
    loader.is_lidar_xt32();
    ADD_FAILURE() << "no exception";
  } catch (const YAML::Exception& e) {
    // msg is the bare text; what() may put a line and column in front of it.
    EXPECT_EQ(e.msg, "bad conversion: lidar_type");
  }
  try {
    loader.check_motor_running();
    ADD_FAILURE() << "no exception";
  } catch (const YAML::Exception& e) {
    EXPECT_EQ(e.msg, "bad conversion: motor_status");
  }
}

TEST(SlamStatusLoader, MissingFilePrintsNotExistOncePerGetterCall) {
  test_support::TempDir dir("status_missing");
  // The folder's path is given with its separator: the status file path
  // then holds a doubled one, which names the same file.
  Slam_status_loader loader(dir.str() + "/");
  EXPECT_EQ(loader.status_file_path, dir.str() + "//slam_status_log.yaml");
  const std::string not_exist = "> " + loader.status_file_path + " not exist\r\n";
  qlslam_test::QlslamMessageCapture capture;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(loader.is_lidar_xt32());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), not_exist);
  testing::internal::CaptureStdout();
  // Without a file the motor counts as running, so the default's run line follows the not-exist
  // line.
  EXPECT_TRUE(loader.check_motor_running());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), not_exist + "> SLAM_STATUS - motor: run\r\n");
  EXPECT_EQ(capture.text(), "") << "a missing file is not opened as YAML";

  // A folder under the file's name is no status file either.
  std::filesystem::create_directory(dir.path / "slam_status_log.yaml");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(loader.is_lidar_xt32());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), not_exist);
}

TEST(SlamStatusLoader, EveryCallReadsTheFileAgain) {
  test_support::TempDir dir("状态_rewrite");
  // Built before the file exists: the constructor must not depend on its content.
  Slam_status_loader loader(dir.str() + "/");
  qlslam_test::QlslamMessageCapture capture;
  // One capture spans all four getter calls; the type getter is silent, so just the two motor
  // lines are expected.
  testing::internal::CaptureStdout();
  writeStatusFile(dir, "lidar_type: XT16\nmotor_status: 1\n");
  EXPECT_FALSE(loader.is_lidar_xt32());
  EXPECT_TRUE(loader.check_motor_running());
  writeStatusFile(dir, "lidar_type: XT32\nmotor_status: 2\n");
  EXPECT_TRUE(loader.is_lidar_xt32());
  EXPECT_FALSE(loader.check_motor_running());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "> SLAM_STATUS - motor: run\r\n> SLAM_STATUS - motor: stop\r\n");
  // Each read is logged with its path.
  const std::string path_line = "yamlPath:  \"" + loader.status_file_path + "\"";
  std::size_t reads = 0;
  for (const auto& m : capture.messages()) reads += m.text.find(path_line) != std::string::npos;
  // Two getters in two rounds make four reads; a cached result would give fewer.
  EXPECT_EQ(reads, 4u);
}

TEST(SlamStatusLog, ResetAndBindFolder) {
  ql::qlslam_mapper::Slam_status_log log;
  EXPECT_FALSE(log.flag_init_done);
  EXPECT_EQ(log.log_file_name, "slam_status_log.yaml");
  EXPECT_EQ(log.key_motor_status, "motor_status");
  EXPECT_EQ(log.key_lidar_type, "lidar_type");
  log.set_log_file_dir("/data/temp/");
  EXPECT_TRUE(log.flag_init_done);
  // A separator is always put between folder and name, so a folder ending in one yields a double
  // slash.
  EXPECT_EQ(log.log_file_path, "/data/temp//slam_status_log.yaml");
  log.set_log_file_dir("/data/temp/");
  EXPECT_EQ(log.log_file_dir, "/data/temp/");
  // Clears the folder as well as the flag, and the log can then be bound to a different folder.
  log.reset();
  EXPECT_FALSE(log.flag_init_done);
  EXPECT_EQ(log.log_file_dir, "");
  log.set_log_file_dir("/other/");
  EXPECT_EQ(log.log_file_path, "/other//slam_status_log.yaml");
}
