/*
 * Opens files by UTF-8 path in binary mode, parses YAML ones and copies three texts out of a task
 * file; two float length functions stand beside them. Loading and the readability test share one
 * opening helper, so both refuse a folder in the same way. A file that does not open becomes an
 * empty node, which the task reader then turns into a missing-key exception at its first required
 * key.
 */
#include "util/common_functions.h"

#include <QtCore/QString>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/Utf8Path.h"
#include "util/qlslam_log.h"
#include "util/yaml_keys.h"

namespace ql::qlslam_mapper {

namespace {

// A folder opens as a stream here but not on the device's platform, and its
// first read fails; it is treated as a file that does not open.
bool open_for_reading(const std::string& utf8_path, std::ifstream& in) {
  const std::filesystem::path path = ql::common::pathFromUtf8(utf8_path);
  std::error_code ec;
  // The error_code overload does not throw: a missing path counts as no folder here, and the open
  // below then decides the result.
  if (std::filesystem::is_directory(path, ec)) return false;
  in.open(path, std::ios::in | std::ios::binary);
  return in.is_open() && in.good();
}

}  // namespace

YAML::Node loadYaml(const std::string& path) {
  QLSLAM_LOG << "yamlPath: " << QString::fromStdString(path);
  std::ifstream in;
  if (!open_for_reading(path, in)) {
    QLSLAM_LOG << "failed to open yaml.";
    return YAML::Node();
  }
  YAML::Node document = YAML::Load(in);
  in.close();
  QLSLAM_LOG << "load yaml done";
  return document;
}

void getDataSourcePathAndName(const std::string& taskFilePath, std::string& dataSourceName,
                              std::string& projectTempPath, std::string& correctionFileName) {
  const YAML::Node task = loadYaml(taskFilePath);
  // The outputs are written one after the other, so an exception at "project_tempPath" leaves
  // dataSourceName already replaced and the other two untouched.
  dataSourceName = requiredValue<std::string>(task, "qlslam_filename");
  projectTempPath = requiredValue<std::string>(task, "project_tempPath");
  correctionFileName = task["correctionfilepath"].IsDefined() ? requiredValue<std::string>(task, "correctionfilepath")
                                                              : std::string();
  QLSLAM_LOG << "dataSourceName: " << QString::fromStdString(dataSourceName);
  QLSLAM_LOG << "projectTempPath: " << QString::fromStdString(projectTempPath);
  QLSLAM_LOG << "default_correction_filename: " << QString::fromStdString(correctionFileName);
}

bool utf8_file_readable(const std::string& path) {
  std::ifstream in;
  return open_for_reading(path, in);
}

float vectorLength2f(const float& a, const float& b) { return std::sqrt(b * b + a * a); }

float vectorLength3f(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

}  // namespace ql::qlslam_mapper
