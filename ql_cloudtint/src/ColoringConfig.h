#pragma once
// The colouring parameters: one YAML file of the installation, found below the
// process's working folder, and the typed readers of its keys that the run and
// the dynamic match share.
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <string>

namespace cloudtint {

// Location of the parameter file relative to the working folder.
inline constexpr const char* kColoringConfigRelativePath = "share/algorithmConfiguration/coloringConfig.yaml";

// Makes `config` the document of <working folder>/share/algorithmConfiguration/
// coloringConfig.yaml (or of the file setColoringConfigFile named) and returns
// true. A missing file gives an empty (null)
// node; a file that is not YAML raises YAML::ParserException to the caller.
// The handle is rebound, so other handles of the old document are not changed.
bool loadColoringConfig(YAML::Node& config);

// Readers of config[section][key]. Each raises the YAML library's error
// (YAML::InvalidNode for a missing section or key, YAML::TypedBadConversion for
// a value of another type); no key has a default.
std::int32_t readConfigInt32(const YAML::Node& config, const std::string& section, const std::string& key);
double readConfigDouble(const YAML::Node& config, const std::string& section, const std::string& key);
// A YAML boolean: true/false, yes/no, on/off in lower, upper or capitalised
// case (and y/n); 0 and 1 are no booleans.
bool readConfigBool(const YAML::Node& config, const std::string& section, const std::string& key);
std::string readConfigText(const YAML::Node& config, const std::string& section, const std::string& key);

}  // namespace cloudtint
