/*
 * Reads LiDAR type, motor state and motor version from a folder's slam_status_log.yaml.
 * Slam_status_loader binds its Slam_status_log to the folder before each query, and the log's read
 * methods go through read_key, which loads the document anew and substitutes a default for what it
 * cannot get. Values are not cached, so a query sees the file as it is at that moment.
 */
#include "wembo_refine/slam_status_log.h"

#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>

#include <cassert>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "common/Utf8Path.h"
#include "util/file_utils.h"

namespace {

constexpr const char* kStatusFileName = "slam_status_log.yaml";

// Writes by length, so a "%" in a path is not taken as a format, and flushes so the line appears
// at once.
void print_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Value of key in the status document, or fallback when the file, the key or
// the conversion is missing. A document that is not a mapping or a value of
// another kind falls back with a log line instead of an exception: the
// readers run on the data wrappers' threads.
template <typename T>
T read_key(Slam_status_log& log, const std::string& path, const std::string& key, const T& fallback) {
  // set_folder must have run before a key is read; the check exists only in builds with assertions
  // enabled.
  assert(log.flag_init_done);
  if (!utf8_file_readable(path)) {
    print_line("> " + path + " not exist\r\n");
    return fallback;
  }
  const YAML::Node doc = log.load_file(path);
  try {
    const YAML::Node value = doc[key];
    // An empty node from load_file also ends here, because a lookup in it yields an undefined
    // value.
    if (!value.IsDefined())
      return fallback;
    return value.as<T>();
  } catch (const std::exception& e) {
    spdlog::info("slam_status_log: {} in {} does not convert ({}), default used", key, path, e.what());
    return fallback;
  }
}

}  // namespace

Slam_status_log::Slam_status_log() = default;
Slam_status_log::~Slam_status_log() = default;

void Slam_status_log::reset() {
  log_file_dir.clear();
  flag_init_done = false;
}

// Only the first folder after a reset is stored; a different one later trips the assertion, so
// changing folders needs reset() first.
void Slam_status_log::set_folder(const std::string& log_file_dir_in) {
  if (log_file_dir.empty())
    log_file_dir = log_file_dir_in;
  else
    assert(log_file_dir_in == log_file_dir);
  flag_init_done = true;
}

std::string Slam_status_log::read_lidar_type(const std::string& file_path) {
  return read_key<std::string>(*this, file_path, key_lidar_type, "XT16");
}

std::int32_t Slam_status_log::read_motor_status(const std::string& file_path) {
  return read_key<std::int32_t>(*this, file_path, key_motor_status, 1);
}

std::int32_t Slam_status_log::read_motor_version(const std::string& file_path) {
  return read_key<std::int32_t>(*this, file_path, key_motor_version, 1);
}

// Returns an empty node on failure, which read_key turns into the default.
YAML::Node Slam_status_log::load_file(const std::string& file_path) {
  std::cout << "[WEMBO][INFO] "
            << "yamlPath: " << file_path << std::endl;
  try {
    const std::wstring wide = utf8_to_wstring(file_path);
    std::ifstream file(ql::common::pathFromWide(wide), std::ios::in | std::ios::binary);
    if (!file.good()) {
      std::cout << "[WEMBO][INFO] "
                << "failed to open yaml." << std::endl;
      return YAML::Node();
    }
    if (!yaml_file_parses(wide))
      return YAML::Node();
    return YAML::Load(file);
  } catch (const std::exception& e) {
    spdlog::info("slam_status_log: {} not read ({})", file_path, e.what());
    return YAML::Node();
  }
}

Slam_status_loader::Slam_status_loader(const std::string& folder_in)
    : folder(folder_in), status_file_path(folder_in + "/" + kStatusFileName) {
  status_log.reset();
}

Slam_status_loader::~Slam_status_loader() = default;

// The reset comes first because set_folder would otherwise keep the previous folder.
void Slam_status_loader::bind() {
  status_log.reset();
  status_log.set_folder(folder + "/");
}

// "XT16", the default for a missing key, and unknown names share code 0.
std::int32_t Slam_status_loader::get_lidar_type_code() {
  bind();
  const std::string type = status_log.read_lidar_type(status_file_path);
  if (type == "XT32_300")
    return 2;
  if (type == "XT32")
    return 1;
  return 0;
}

// Only status 2 means stopped. A missing key reads as 1, and other numbers also count as running.
bool Slam_status_loader::is_motor_running() {
  bind();
  const std::int32_t status = status_log.read_motor_status(status_file_path);
  if (status == 1) {
    print_line("> SLAM_STATUS - motor: run\r\n");
    return true;
  }
  if (status == 2) {
    print_line("> SLAM_STATUS - motor: stop\r\n");
    return false;
  }
  print_line("SLAM_STATUS error status_code default motor status: run\r\n");
  return true;
}

// Falls back to 1, a version for which read_motor_file leaves the angles as recorded; it reverses
// them for 2 and 3.
std::int32_t Slam_status_loader::get_motor_version() {
  bind();
  return status_log.read_motor_version(status_file_path);
}
