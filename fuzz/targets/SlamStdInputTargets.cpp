// Fuzz entry of the standard build's task file mapconfig.yaml, into which the
// frame conversion writes its frame count. The two decoder builds never share
// a binary, so this target replays with the standard recording splitter.
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "FuzzScratch.h"
#include "ql_fileworker/Qlslam_data_tool.h"
#include "ql_fuzz/FuzzTargets.h"

namespace ql_fuzz {

int mapconfig_yaml(const std::uint8_t* data, std::size_t size) {
  // The bytes as the task file; the capture is missing, so the conversion
  // delivers no frame and only rewrites the count.
  Scratch s;
  if (!s.ok()) return 0;
  s.folder("task");
  if (!s.write("task/mapconfig.yaml", data, size)) return 0;
  s.folder("pcd");
  ql::fileworker::Qlslam_data_tool tool;
  tool.indexReset();
  tool.setPcdPath(s.utf8("pcd") + "/");
  tool.pcap2pcd(s.utf8("missing.pcap"), s.utf8("task") + "/", s.utf8("missing.csv"), "16");
  tool.indexReset();
  // Whatever the conversion left as the task file must read again.
  std::ifstream in(s.file("task/mapconfig.yaml"), std::ios::binary);
  std::ostringstream left;
  left << in.rdbuf();
  const std::string now = left.str();
  if (now != std::string(reinterpret_cast<const char*>(data), size)) {
    try {
      const YAML::Node doc = YAML::Load(now);
      if (!doc.IsMap() || !doc["total_pcdNum"]) throw std::logic_error("rewritten task file lost its frame count");
    } catch (const YAML::Exception& e) {
      throw std::logic_error(std::string("rewritten task file does not read again: ") + e.what());
    }
  }
  return 0;
}

}  // namespace ql_fuzz
