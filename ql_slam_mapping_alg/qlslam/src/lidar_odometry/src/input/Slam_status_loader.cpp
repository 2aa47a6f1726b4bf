/*
 * Answers yes-or-no questions about a folder's LiDAR type and motor state by rebinding one shared
 * Slam_status_log before each query and comparing the value it returns.
 */
#include "input/Slam_status_loader.h"

#include <cstdio>

namespace ql::qlslam_mapper {

namespace {

void print_line(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

}  // namespace

Slam_status_loader::Slam_status_loader(const std::string& folder_in)
    : folder(folder_in), status_file_path(folder_in + "/" + "slam_status_log.yaml") {
  status_log.reset();
}

Slam_status_loader::~Slam_status_loader() = default;

void Slam_status_loader::prepare() {
  // Without this reset, binding a changed folder would trip the assert in set_log_file_dir.
  status_log.reset();
  status_log.set_log_file_dir(folder + "/");
}

bool Slam_status_loader::is_lidar_xt32() {
  prepare();
  return status_log.get_lidar_type(status_file_path) == "XT32";
}

bool Slam_status_loader::check_motor_running() {
  prepare();
  const int status = status_log.get_motor_status(status_file_path);
  if (status == 1) {
    print_line("> SLAM_STATUS - motor: run\r\n");
    return true;
  }
  if (status == 2) {
    print_line("> SLAM_STATUS - motor: stop\r\n");
    return false;
  }
  // Only codes other than 1 and 2 get here; a missing file or key already came back as 1.
  print_line("SLAM_STATUS error status_code default motor status: run\r\n");
  return true;
}

}  // namespace ql::qlslam_mapper
