/*
 * Looks up single values in a YAML status file, parsing it again on each call so that later
 * changes to the file are seen. The getters read the path they are given; the bound folder only
 * forms log_file_path and sets the flag they assert.
 */
#include "input/Slam_status_log.h"

#include <cassert>
#include <cstdio>

#include "util/common_functions.h"
#include "util/yaml_keys.h"

namespace ql::qlslam_mapper {

namespace {

// Console output, not the run log line: the status lines go to the console
// as the recording decoder's do.
void print_not_exist(const std::string& path) {
  std::printf("> %s not exist\r\n", path.c_str());
  std::fflush(stdout);
}

}  // namespace

Slam_status_log::Slam_status_log() { reset(); }

Slam_status_log::~Slam_status_log() = default;

void Slam_status_log::reset() {
  log_file_dir.clear();
  log_file_path.clear();
  log_file_name = "slam_status_log.yaml";
  key_motor_status = "motor_status";
  key_lidar_type = "lidar_type";
  flag_init_done = false;
}

void Slam_status_log::set_log_file_dir(const std::string& dir) {
  // An empty folder counts as unbound, so binding "" still lets another folder follow without a
  // reset.
  if (log_file_dir.empty())
    log_file_dir = dir;
  else
    assert(dir == log_file_dir && "reset before binding another folder");
  log_file_path = log_file_dir + "/" + log_file_name;
  flag_init_done = true;
}

std::string Slam_status_log::get_lidar_type(const std::string& file_path) {
  assert(flag_init_done);
  if (!utf8_file_readable(file_path)) {
    print_not_exist(file_path);
    return "XT16";
  }
  const YAML::Node status = loadYaml(file_path);
  // The node is const, so looking up an absent key yields an undefined node and inserts nothing.
  if (!status[key_lidar_type].IsDefined()) return "XT16";
  return requiredValue<std::string>(status, key_lidar_type);
}

int Slam_status_log::get_motor_status(const std::string& file_path) {
  assert(flag_init_done);
  if (!utf8_file_readable(file_path)) {
    print_not_exist(file_path);
    return 1;
  }
  const YAML::Node status = loadYaml(file_path);
  // Slam_status_loader takes 1 as running, so a file without this key reports a running motor.
  if (!status[key_motor_status].IsDefined()) return 1;
  return requiredValue<int>(status, key_motor_status);
}

}  // namespace ql::qlslam_mapper
