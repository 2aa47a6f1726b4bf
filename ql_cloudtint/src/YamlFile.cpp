/*
 * Converts the wide path, opens it as a binary stream and lets yaml-cpp parse it.
 */
#include "YamlFile.h"

#include <fstream>

#include "common/Utf8Path.h"

namespace cloudtint {

YAML::Node loadYamlFile(const std::wstring& path) {
  std::ifstream in(ql::common::pathFromWide(path), std::ios::binary);
  if (!in)
    return YAML::Node(YAML::NodeType::Null);
  return YAML::Load(in);
}

}  // namespace cloudtint
