#pragma once
// Whether the device status document of a recording already records a
// post-processing step: a key defined in its top-level `post_proc` map.
#include <string>

#include "qldata_codec_export.h"

class Slam_status_yaml_qldata_pack;

class QLDATA_CODEC_EXPORT Slam_status_yaml_wrapper {
 public:
  Slam_status_yaml_wrapper();
  ~Slam_status_yaml_wrapper();

  // True when the pack's document has `post_proc` with `key` defined in it;
  // false when `post_proc` is missing or not a map. The document is not
  // changed by the lookup.
  bool has_defined_key(const std::string& key, Slam_status_yaml_qldata_pack& pack);
  // True when the status file at `status_yaml` has `post_proc` with `key`
  // defined in it; false when the file does not exist, or when `post_proc`
  // is missing or not a map. A file that is not YAML throws the YAML
  // library's exception; a failed existence query throws a filesystem_error
  // naming "exists".
  bool has_defined_key(const std::string& key, const std::wstring& status_yaml);
};
