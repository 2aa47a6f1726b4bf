#pragma once
// The status file of one folder: "<folder>/slam_status_log.yaml". The folder
// normally ends with a separator already; the doubled separator is harmless.
#include <string>

#include "input/Slam_status_log.h"
#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

class QLSLAM_MAPPER_EXPORT Slam_status_loader {
 public:
  explicit Slam_status_loader(const std::string& folder);
  virtual ~Slam_status_loader();

  // True only when "lidar_type" is exactly "XT32" (case-sensitive).
  bool is_lidar_xt32();
  // Prints the motor line on the console and returns false only for motor
  // status 2 (stopped); error codes count as running.
  bool check_motor_running();

  std::string folder;
  Slam_status_log status_log;
  std::string status_file_path;

 private:
  // Every operation binds the log again before it reads the file.
  void prepare();
};

}  // namespace ql::qlslam_mapper
