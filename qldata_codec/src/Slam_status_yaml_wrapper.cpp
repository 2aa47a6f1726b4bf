#include "qldata_codec/Slam_status_yaml_wrapper.h"

#include <yaml-cpp/yaml.h>

#include <fstream>

#include "Check_file_helpers.h"
#include "common/Utf8Path.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"

namespace {

// Whether the document's `post_proc` map defines `key`. Only a map can
// define keys: a document or `post_proc` of any other form answers false.
bool postProcHasKey(const YAML::Node& doc, const std::string& key) {
  if (!doc.IsMap()) return false;
  const YAML::Node post_proc = doc["post_proc"];
  // A missing key gives an invalid node, whose type may not be asked.
  if (!post_proc.IsDefined() || !post_proc.IsMap()) return false;
  return post_proc[key].IsDefined();
}

}  // namespace

Slam_status_yaml_wrapper::Slam_status_yaml_wrapper() = default;

Slam_status_yaml_wrapper::~Slam_status_yaml_wrapper() = default;

bool Slam_status_yaml_wrapper::has_defined_key(const std::string& key, Slam_status_yaml_qldata_pack& pack) {
  // Looked up through a const node: a lookup on a non-const yaml-cpp node may
  // add the key it asks for.
  const YAML::Node& doc = pack.node;
  return postProcHasKey(doc, key);
}

bool Slam_status_yaml_wrapper::has_defined_key(const std::string& key, const std::wstring& status_yaml) {
  const auto path = ql::common::pathFromWide(status_yaml);
  if (!ql::qldata_codec::pathExistsOrThrow(path)) return false;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return false;
  std::ifstream in(path);
  if (!in.is_open()) return false;
  const YAML::Node doc = YAML::Load(in);
  return postProcHasKey(doc, key);
}
