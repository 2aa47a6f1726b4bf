#pragma once
// The post-processing flags of a status document ("post_proc"/<flag>, YAML
// booleans), read and set without letting the YAML library's type errors out:
// a status document that is no map, a "post_proc" that is no map or a flag
// that is no boolean is reported as malformed instead.
#include <yaml-cpp/yaml.h>

#include <string>

namespace ql::qldata_codec {

enum class PostProcFlag { NotSet,
                          Set,
                          Malformed };

// The flag as a boolean. An empty document, or one without "post_proc" or
// without the flag, answers NotSet.
PostProcFlag readPostProcFlag(const YAML::Node& document, const std::string& flag);

// Whether `document` can take "post_proc"/<flag> without the YAML library
// refusing it or turning a list into a map: an empty document or a map
// whose "post_proc" is absent, empty or a map.
bool postProcWritable(const YAML::Node& document);

// Sets "post_proc"/<flag> to true, creating the map and the key as needed;
// false (nothing changed) when the document cannot take it.
bool setPostProcFlag(YAML::Node& document, const std::string& flag);

}  // namespace ql::qldata_codec
