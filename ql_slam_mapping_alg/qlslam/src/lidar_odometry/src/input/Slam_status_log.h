#pragma once
// The two values the legacy run reads from the device status file
// "slam_status_log.yaml": the LiDAR type and the motor status.
#include <string>

#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

class QLSLAM_MAPPER_EXPORT Slam_status_log {
 public:
  Slam_status_log();
  virtual ~Slam_status_log();

  // Forgets the folder and clears flag_init_done.
  void reset();
  // Binds the folder; a bound folder may only be given again unchanged
  // (reset first to bind another).
  void set_log_file_dir(const std::string& dir);

  // Both read the file at file_path afresh and need set_log_file_dir first.
  // A file that does not open prints "> <path> not exist\r\n" and gives the
  // default ("XT16", 1); so does an absent key. A value of another kind
  // throws yaml-cpp's conversion error naming the key; a null LiDAR type
  // reads as "null".
  std::string get_lidar_type(const std::string& file_path);
  int get_motor_status(const std::string& file_path);

  std::string log_file_dir;
  std::string log_file_name;
  std::string log_file_path;  // log_file_dir + "/" + log_file_name
  bool flag_init_done = false;
  std::string key_motor_status;
  std::string key_lidar_type;
};

}  // namespace ql::qlslam_mapper
