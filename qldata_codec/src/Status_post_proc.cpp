/*
 * Reads and sets boolean flags in the post_proc map of a status document, checking the kind of
 * each node before looking into it, since yaml-cpp can throw on the wrong kind.
 */
#include "Status_post_proc.h"

namespace ql::qldata_codec {

namespace {

// Lookups go through const nodes: a lookup on a non-const yaml-cpp node adds
// the key it asks for.
bool emptyDocument(const YAML::Node& document) { return !document.IsDefined() || document.IsNull(); }

}  // namespace

PostProcFlag readPostProcFlag(const YAML::Node& document, const std::string& flag) {
  const YAML::Node& doc = document;
  if (emptyDocument(doc)) return PostProcFlag::NotSet;
  if (!doc.IsMap()) return PostProcFlag::Malformed;
  const YAML::Node post = doc["post_proc"];
  // A missing key gives an invalid node, and asking its type would throw, so emptyDocument tests
  // IsDefined before IsNull.
  if (emptyDocument(post)) return PostProcFlag::NotSet;
  if (!post.IsMap()) return PostProcFlag::Malformed;
  const YAML::Node value = post[flag];
  if (!value.IsDefined()) return PostProcFlag::NotSet;
  bool set = false;
  // A failed decode is reported through its result, where as<bool>() would throw: "maybe" is
  // Malformed, while "false" decodes and answers NotSet.
  if (!value.IsScalar() || !YAML::convert<bool>::decode(value, set)) return PostProcFlag::Malformed;
  return set ? PostProcFlag::Set : PostProcFlag::NotSet;
}

bool postProcWritable(const YAML::Node& document) {
  const YAML::Node& doc = document;
  if (emptyDocument(doc)) return true;
  if (!doc.IsMap()) return false;
  const YAML::Node post = doc["post_proc"];
  return emptyDocument(post) || post.IsMap();
}

bool setPostProcFlag(YAML::Node& document, const std::string& flag) {
  // Checked up front because the non-const lookup below can already alter the document.
  if (!postProcWritable(document)) return false;
  document["post_proc"][flag] = true;
  return true;
}

}  // namespace ql::qldata_codec
