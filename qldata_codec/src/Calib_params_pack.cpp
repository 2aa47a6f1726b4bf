/*
 * Keeps one YAML document and moves it between a text file and a binary block. Text is parsed on
 * loading and emitted with CRLF line ends on saving.
 */
#include "qldata_codec/Calib_params_pack.h"

#include <cstdio>
#include <exception>
#include <filesystem>

#include "Part_file_text.h"
#include "Yaml_text.h"
#include "common/Utf8Path.h"

using namespace ql::qldata_codec;

Calib_params_pack::Calib_params_pack() {
  type = QLDATA_CALIB_PARAMS;
  default_file_name = L"calib_params.yaml";
}

Calib_params_pack::Calib_params_pack(const Calib_params_pack& other) = default;

Calib_params_pack& Calib_params_pack::operator=(const Calib_params_pack& other) = default;

Calib_params_pack::~Calib_params_pack() = default;

void Calib_params_pack::load_data(const std::wstring& path) {
  // A missing file keeps the current document, unlike one that exists but cannot be read.
  if (!std::filesystem::exists(ql::common::pathFromWide(path))) return;
  std::string text;
  // A path that exists but cannot be read gives a null document.
  readPartFile(path, text);
  try {
    // Parsing into a local first means that a syntax error, which throws, is printed and leaves
    // `node` unchanged.
    YAML::Node loaded = YAML::Load(text);
    node = loaded;
  } catch (const std::exception& e) {
    std::printf("%s %d %s\r\n", "Calib_params_pack::load_data", 2153, e.what());
  }
}

void Calib_params_pack::write_to_file(const std::wstring& path) const {
  // A null document becomes an empty file, which load_data parses back to null.
  if (node.IsNull()) {
    writePartFile(path, std::string());
    return;
  }
  writePartFile(path, lfToCrLf(emitYaml(node)));
}

void Calib_params_pack::fromFile_MeOnly(QFile& file, short version) {
  if (version < kFirstStreamVersion) return;
  readYamlBlock(file, type, node);
}

void Calib_params_pack::toFile_MeOnly(QFile& file) { writeYamlBlock(file, type, node); }
