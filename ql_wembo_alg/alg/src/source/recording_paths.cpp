/*
 * Splits recording paths into name and folder, and loads YAML files so that a missing or broken
 * file gives an empty node instead of an exception from the parser.
 */
#include "source/recording_paths.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include <spdlog/spdlog.h>

#include "common/Utf8Path.h"

// For example, "data/run1.qlslam" gives the name "run1" and the folder "data/".
std::pair<std::string, std::string> split_recording_path(const std::string& path) {
  const std::string normal = ql::common::normalizeSeparators(path);
  const auto sep = normal.find_last_of('/');
  std::string folder = sep == std::string::npos ? std::string() : normal.substr(0, sep + 1);
  std::string name = sep == std::string::npos ? normal : normal.substr(sep + 1);
  static const std::string kExtension = ".qlslam";
  if (name.size() > 6) {
    // The first match is cut out wherever it stands, so "a.qlslam.bak" becomes "a.bak".
    const auto at = name.find(kExtension);
    if (at != std::string::npos) name.erase(at, kExtension.size());
  }
  return {name, folder};
}

YAML::Node load_yaml_file(const std::string& path) {
  spdlog::info("yamlPath: {}", path);
  const std::filesystem::path file = ql::common::pathFromUtf8(path);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // Only a file that does not exist is created; one that exists but
    // does not open keeps its content.
    std::error_code ec;
    // symlink_status examines the link itself, so a link whose target is missing does not count as
    // not found and nothing is created through it.
    const auto status = std::filesystem::symlink_status(file, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
      std::ofstream create(file, std::ios::binary | std::ios::trunc);
    }
    // Drops the failure state of the first attempt before the second open.
    in.clear();
    in.open(file, std::ios::binary);
  }
  if (!in) {
    spdlog::info("failed to open yaml.");
    return YAML::Node();
  }
  try {
    return YAML::Load(in);
  } catch (const YAML::Exception&) {
    spdlog::info("yaml is error.");
    return YAML::Node();
  }
}
