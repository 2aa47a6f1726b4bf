#include "ins_metadata/MetaSidecar.h"

#include <yaml-cpp/yaml.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/FileReplace.h"
#include "common/Utf8Path.h"

namespace ins_metadata {

std::string MetaSidecarPath(const std::string& cameraFile) { return cameraFile + ".meta.yaml"; }

bool ReadMetaSidecar(const std::string& cameraFile, MetaSidecar& out) {
  try {
    std::ifstream in(ql::common::pathFromUtf8(MetaSidecarPath(cameraFile)), std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return false;
    const YAML::Node doc = YAML::Load(text.str());
    if (!doc.IsMap()) return false;
    const YAML::Node offset = doc["v3_offset"];
    const YAML::Node first = doc["first_timestamp"];
    const YAML::Node stamps = doc["timelapse_pts_us"];
    // A null value (a key without a value, or "~") is a missing value.
    if (!offset.IsScalar() || !first.IsScalar() || !stamps.IsSequence()) return false;
    MetaSidecar read;
    read.v3Offset = offset.as<std::string>();
    // YAML text is UTF-8; the parser passes other bytes through, which the
    // writer could not write back.
    ql::common::utf8ToWideStrict(read.v3Offset);
    read.firstTimestamp = first.as<std::int64_t>();
    read.timelapsePtsUs.reserve(stamps.size());
    for (const YAML::Node& stamp : stamps) {
      if (!stamp.IsScalar()) return false;
      read.timelapsePtsUs.push_back(stamp.as<std::int64_t>());
    }
    out = std::move(read);
    return true;
  } catch (const std::exception&) {
    // Not YAML, a value that does not convert or an offset that is no UTF-8:
    // malformed.
    return false;
  }
}

bool WriteMetaSidecar(const std::string& cameraFile, const MetaSidecar& data) {
  // The emitter would turn bytes that are no UTF-8 into replacement
  // characters: a sidecar that no longer says what it was given.
  try {
    ql::common::utf8ToWideStrict(data.v3Offset);
  } catch (const std::range_error&) {
    return false;
  }
  YAML::Emitter yaml;
  yaml << YAML::BeginMap;
  yaml << YAML::Key << "v3_offset" << YAML::Value << YAML::DoubleQuoted << data.v3Offset;
  yaml << YAML::Key << "first_timestamp" << YAML::Value << data.firstTimestamp;
  yaml << YAML::Key << "timelapse_pts_us" << YAML::Value << YAML::Flow << data.timelapsePtsUs;
  yaml << YAML::EndMap;
  if (!yaml.good()) return false;
  std::string text = yaml.c_str();
  text += '\n';
  return ql::common::replaceFileContents(ql::common::pathFromUtf8(MetaSidecarPath(cameraFile)), text);
}

}  // namespace ins_metadata
