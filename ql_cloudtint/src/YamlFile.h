#pragma once
// One YAML document read from a file given by a wide path.
#include <yaml-cpp/yaml.h>

#include <string>

namespace cloudtint {

// The document of the file at `path` (UTF-8 on disk, path in either
// separator). A file that cannot be opened reads as an empty document (a null
// node); a file that is not YAML raises YAML::ParserException.
YAML::Node loadYamlFile(const std::wstring& path);

}  // namespace cloudtint
