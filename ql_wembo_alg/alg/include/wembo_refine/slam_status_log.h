#pragma once
// Readers of the device status file "slam_status_log.yaml": the LiDAR type,
// the motor status and the motor version of a recording.
#include <cstdint>
#include <string>

#include "wembo_refine_export.h"

namespace YAML {
class Node;
}

// Reads one key of the status file at a time.
class WEMBO_REFINE_EXPORT Slam_status_log {
 public:
  Slam_status_log();
  virtual ~Slam_status_log();

  void reset();
  // Takes the folder once; a different folder without a reset is a
  // programming error.
  void set_folder(const std::string& log_file_dir_in);

  // Each returns the key's default ("XT16", 1, 1) when the file is not
  // readable (after "> <path> not exist"), when the key is missing, or when
  // its value does not convert (with a log line).
  std::string read_lidar_type(const std::string& file_path);
  std::int32_t read_motor_status(const std::string& file_path);
  std::int32_t read_motor_version(const std::string& file_path);

  // The parsed document; empty when the file does not open or parse.
  YAML::Node load_file(const std::string& file_path);

  std::string log_file_dir;
  bool flag_init_done = false;
  std::string key_motor_status = "motor_status";
  std::string key_lidar_type = "lidar_type";
  std::string key_motor_version = "motor_version";
};

// Binds a status log to a folder and offers the values the data wrappers use.
class WEMBO_REFINE_EXPORT Slam_status_loader {
 public:
  explicit Slam_status_loader(const std::string& folder);
  virtual ~Slam_status_loader();

  // 2 for "XT32_300", 1 for "XT32", 0 for anything else (case-sensitive).
  std::int32_t get_lidar_type_code();
  // False only for motor_status 2 (stopped).
  bool is_motor_running();
  std::int32_t get_motor_version();

  std::string folder;
  Slam_status_log status_log;
  std::string status_file_path;

 private:
  void bind();
};
