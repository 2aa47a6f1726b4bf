/*
 * Holds one YAML document in node and moves it between a text file, written with CRLF line ends,
 * and a block in a binary file.
 */
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"

#include "Part_file_text.h"
#include "Yaml_text.h"

using namespace ql::qldata_codec;

Slam_status_yaml_qldata_pack::Slam_status_yaml_qldata_pack() {
  type = QLDATA_SLAM_STATUS_YAML;
  default_file_name = L"slam_status.yaml";
}

Slam_status_yaml_qldata_pack::Slam_status_yaml_qldata_pack(const Slam_status_yaml_qldata_pack& other) = default;

Slam_status_yaml_qldata_pack& Slam_status_yaml_qldata_pack::operator=(const Slam_status_yaml_qldata_pack& other) = default;

Slam_status_yaml_qldata_pack::~Slam_status_yaml_qldata_pack() = default;

void Slam_status_yaml_qldata_pack::load_data(const std::wstring& path) {
  std::string text;
  if (!readPartFile(path, text)) return;
  // Parsed into a separate node first: YAML::Load throws on malformed text, and node then still
  // has its earlier document.
  YAML::Node loaded = YAML::Load(text);
  node = loaded;
}

void Slam_status_yaml_qldata_pack::write_to_file(const std::wstring& path) const {
  // A null document produces no file at all.
  if (node.IsNull()) return;
  writePartFile(path, lfToCrLf(emitYaml(node) + "\n"));
}

void Slam_status_yaml_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  // For a version before kFirstStreamVersion nothing is read and node keeps its content.
  if (version < kFirstStreamVersion) return;
  readYamlBlock(file, type, node);
}

void Slam_status_yaml_qldata_pack::toFile_MeOnly(QFile& file) { writeYamlBlock(file, type, node); }
