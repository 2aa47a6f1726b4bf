#pragma once
// The motor version of a recording, read from its device status file
// ("slam_status_log.yaml", key "motor_version").
#include <string>

#include "pathalign_export.h"

class PATHALIGN_EXPORT Motor_info_tool {
 public:
  Motor_info_tool() = default;
  Motor_info_tool(const Motor_info_tool& other) = default;
  Motor_info_tool& operator=(const Motor_info_tool& other) = default;
  virtual ~Motor_info_tool() = default;

  // The status file's "motor_version", or the default version (3) when the
  // file does not open or has no such key (each said on standard output). A
  // value that is no integer raises the YAML library's conversion error.
  int return_motor_version(const std::string& status_yaml_path);

 private:
  int default_motor_version_ = 3;
};
