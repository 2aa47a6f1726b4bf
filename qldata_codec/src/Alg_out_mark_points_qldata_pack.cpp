#include "qldata_codec/Alg_out_mark_points_qldata_pack.h"

#include <QDataStream>
#include <QString>
#include <cmath>

#include "Part_file_text.h"

using namespace ql::qldata_codec;

Alg_out_mark_points_qldata_pack::Alg_out_mark_points_qldata_pack() {
  type = QLDATA_ALG_OUT_MARK_POINTS;
  default_file_name = L"alg_out_mark_point_coords.txt";
}

Alg_out_mark_points_qldata_pack::Alg_out_mark_points_qldata_pack(const Alg_out_mark_points_qldata_pack& other) = default;

Alg_out_mark_points_qldata_pack& Alg_out_mark_points_qldata_pack::operator=(const Alg_out_mark_points_qldata_pack& other) {
  if (this == &other) return *this;
  Base_qldata_sub_pack::operator=(other);
  dq_control_point_data = other.dq_control_point_data;
  return *this;
}

Alg_out_mark_points_qldata_pack::~Alg_out_mark_points_qldata_pack() = default;

void Alg_out_mark_points_qldata_pack::load_data(const std::wstring& path) {
  dq_control_point_data.clear();
  std::string text;
  if (!readPartFile(path, text)) return;
  for (const auto& line : splitLfLines(text)) {
    if (line.empty()) continue;
    const auto fields = splitFields(line, line.find(',') != std::string::npos ? ',' : ' ');
    const std::size_t n = fields.size();
    // A record needs three fields for its position.
    if (n < 3) continue;
    Control_point_file_cell c;
    c.x = atofClassic(fields[n - 3]);
    c.y = atofClassic(fields[n - 2]);
    c.z = atofClassic(fields[n - 1]);
    for (std::size_t i = 0; i + 3 < n; ++i) {
      if (i) c.name += ' ';
      c.name += fields[i];
    }
    dq_control_point_data.push_back(c);
  }
}

void Alg_out_mark_points_qldata_pack::write_to_file(const std::wstring& path) const {
  if (dq_control_point_data.empty()) return;
  std::string text;
  for (const auto& c : dq_control_point_data) {
    if (!c.name.empty()) text += c.name + ',';
    appendFixed6(text, c.x);
    text += ',';
    appendFixed6(text, c.y);
    text += ',';
    appendFixed6(text, c.z);
    text += "\r\n";
  }
  writePartFile(path, text);
}

void Alg_out_mark_points_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  if (version < kFirstStreamVersion) return;
  QDataStream in(&file);
  qint64 t = 0;
  qint32 count = 0;
  in >> t >> count;
  if (in.status() != QDataStream::Ok) return;
  type = static_cast<QLDATA_SUB_FILE_TYPE>(t);
  // The stored count is not trusted: reading stops where the stream ends.
  for (qint32 r = 0; r < count; ++r) {
    Control_point_file_cell c;
    QString name;
    in >> name >> c.x >> c.y >> c.z;
    if (in.status() != QDataStream::Ok) break;
    c.name = name.toUtf8().toStdString();
    dq_control_point_data.push_back(c);
  }
}

void Alg_out_mark_points_qldata_pack::toFile_MeOnly(QFile& file) {
  QDataStream out(&file);
  out << static_cast<qint64>(type) << static_cast<qint32>(dq_control_point_data.size());
  for (const auto& c : dq_control_point_data) out << QString::fromUtf8(c.name.data(), static_cast<int>(c.name.size())) << c.x << c.y << c.z;
}
