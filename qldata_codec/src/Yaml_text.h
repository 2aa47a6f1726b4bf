#pragma once
// YAML text helpers of the YAML sub-packs.
#include <QFile>
#include <string>
#include <yaml-cpp/yaml.h>

#include "common/CrLf.h"
#include "qldata_codec/QLDATA_SUB_FILE_TYPE.h"

namespace ql::qldata_codec {

// The document as yaml-cpp's emitter writes it with default settings (LF
// line ends, no final line end).
std::string emitYaml(const YAML::Node& node);
// Every LF as CR LF, as a text-mode writer of the product writes it.
using ql::common::lfToCrLf;

// The data-stream block shared by both YAML sub-packs: qint64 type and the
// document as a QString.
void writeYamlBlock(QFile& file, QLDATA_SUB_FILE_TYPE type, const YAML::Node& node);
// Reads the block; false (nothing changed) when the stream ends early.
// Throws YAML::ParserException for text that is no YAML.
bool readYamlBlock(QFile& file, QLDATA_SUB_FILE_TYPE& type, YAML::Node& node);

}  // namespace ql::qldata_codec
