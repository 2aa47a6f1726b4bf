#include "Yaml_text.h"

#include <QDataStream>
#include <QString>

namespace ql::qldata_codec {

namespace {

// The node with every scalar double-quoted, which the parser always reads back
// as written.
void emitQuoted(YAML::Emitter& emitter, const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map:
      emitter << YAML::BeginMap;
      for (const auto& entry : node) {
        emitter << YAML::Key;
        emitQuoted(emitter, entry.first);
        emitter << YAML::Value;
        emitQuoted(emitter, entry.second);
      }
      emitter << YAML::EndMap;
      break;
    case YAML::NodeType::Sequence:
      emitter << YAML::BeginSeq;
      for (const auto& item : node) emitQuoted(emitter, item);
      emitter << YAML::EndSeq;
      break;
    case YAML::NodeType::Scalar:
      emitter << YAML::DoubleQuoted << node.Scalar();
      break;
    default:
      emitter << node;
      break;
  }
}

bool readsBack(const std::string& text) {
  try {
    YAML::Load(text);
    return true;
  } catch (const YAML::Exception&) {
    return false;
  }
}

}  // namespace

std::string emitYaml(const YAML::Node& node) {
  YAML::Emitter emitter;
  emitter << node;
  std::string text(emitter.c_str(), emitter.size());
  // The emitter writes some scalars plain that the parser then refuses (a
  // ':' before a carriage return): such a document is written with every
  // scalar quoted instead, so that what is stored can be read again.
  if (readsBack(text)) return text;
  YAML::Emitter quoted;
  emitQuoted(quoted, node);
  return std::string(quoted.c_str(), quoted.size());
}

void writeYamlBlock(QFile& file, QLDATA_SUB_FILE_TYPE type, const YAML::Node& node) {
  const std::string text = emitYaml(node);
  QDataStream out(&file);
  out << static_cast<qint64>(type) << QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

bool readYamlBlock(QFile& file, QLDATA_SUB_FILE_TYPE& type, YAML::Node& node) {
  QDataStream in(&file);
  qint64 t = 0;
  QString text;
  in >> t;
  if (in.status() != QDataStream::Ok) return false;
  type = static_cast<QLDATA_SUB_FILE_TYPE>(t);
  in >> text;
  if (in.status() != QDataStream::Ok) return false;
  YAML::Node loaded = YAML::Load(text.toUtf8().toStdString());
  // Assignment keeps yaml-cpp's reference behaviour: copies of this
  // sub-pack see the new document.
  node = loaded;
  return true;
}

}  // namespace ql::qldata_codec
