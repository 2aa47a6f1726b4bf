#include "Yaml_text.h"

#include <QDataStream>
#include <QString>

namespace ql::qldata_codec {

std::string emitYaml(const YAML::Node& node) {
  YAML::Emitter emitter;
  emitter << node;
  return std::string(emitter.c_str(), emitter.size());
}

std::string lfToCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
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
