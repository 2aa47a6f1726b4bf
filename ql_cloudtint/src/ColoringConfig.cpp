#include "ColoringConfig.h"

#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/Utf8Path.h"
#include "ql_cloudtint/ColoringRun.h"

namespace cloudtint {
namespace {

// The value node, looked up through the const subscript so that reading never
// adds a key; a missing section or key raises YAML::InvalidNode (at the
// subscript or at the conversion).
const YAML::Node valueOf(const YAML::Node& config, const std::string& section, const std::string& key) {
  return config[section][key];
}

std::mutex config_file_mutex;
std::filesystem::path config_file;  // empty: below the working folder

std::filesystem::path configFile() {
  std::lock_guard<std::mutex> lock(config_file_mutex);
  return config_file.empty() ? std::filesystem::current_path() / kColoringConfigRelativePath : config_file;
}

}  // namespace

bool loadColoringConfig(YAML::Node& config) {
  const std::filesystem::path file = configFile();
  std::ifstream in(file, std::ios::binary);
  // A stream that did not open reads as an empty document.
  config.reset(in ? YAML::Load(in) : YAML::Node(YAML::NodeType::Null));
  return true;
}

}  // namespace cloudtint

void setColoringConfigFile(std::wstring path) {
  std::lock_guard<std::mutex> lock(cloudtint::config_file_mutex);
  cloudtint::config_file = ql::common::pathFromWide(path);
}

namespace cloudtint {

std::int32_t readConfigInt32(const YAML::Node& config, const std::string& section, const std::string& key) {
  return valueOf(config, section, key).as<std::int32_t>();
}

double readConfigDouble(const YAML::Node& config, const std::string& section, const std::string& key) {
  return valueOf(config, section, key).as<double>();
}

bool readConfigBool(const YAML::Node& config, const std::string& section, const std::string& key) {
  return valueOf(config, section, key).as<bool>();
}

std::string readConfigText(const YAML::Node& config, const std::string& section, const std::string& key) {
  return valueOf(config, section, key).as<std::string>();
}

}  // namespace cloudtint
