/*
 * Takes the motor version from the YAML device status, or the default with a console line when the
 * file cannot be opened or lacks the key.
 */
#include "pathalign/Motor_info_tool.h"

#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <fstream>

#include "common/Utf8Path.h"

int Motor_info_tool::return_motor_version(const std::string& status_yaml_path) {
  std::ifstream in(ql::common::pathFromUtf8(status_yaml_path), std::ios::binary);
  if (!in) {
    std::printf("> In %s No motor version info data\r\n", "Motor_info_tool::return_motor_version");
    return default_motor_version_;
  }
  const YAML::Node status = YAML::Load(in);
  const YAML::Node version = status["motor_version"];
  if (!version) {
    std::printf("> In %s No motor version info data in status file\r\n", "Motor_info_tool::return_motor_version");
    return default_motor_version_;
  }
  // A value that is no integer throws from yaml-cpp instead of giving the default.
  return version.as<int>();
}
