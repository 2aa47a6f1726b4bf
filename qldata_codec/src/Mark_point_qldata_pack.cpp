#include "qldata_codec/Mark_point_qldata_pack.h"

#include <QDataStream>
#include <QString>
#include <cmath>

#include "Part_file_text.h"

using namespace ql::qldata_codec;

Mark_point_qldata_pack::Mark_point_qldata_pack() {
  type = QLDATA_MARK_POINT;
  default_file_name = L"mark_point.txt";
}

Mark_point_qldata_pack::Mark_point_qldata_pack(const Mark_point_qldata_pack& other) = default;

Mark_point_qldata_pack& Mark_point_qldata_pack::operator=(const Mark_point_qldata_pack& other) {
  if (this == &other) return *this;
  Base_qldata_sub_pack::operator=(other);
  dq_mark_point_data = other.dq_mark_point_data;
  return *this;
}

Mark_point_qldata_pack::~Mark_point_qldata_pack() = default;

namespace {

std::string joinFields(const std::vector<std::string>& fields, std::size_t count) {
  std::string name;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) name += ' ';
    name += fields[i];
  }
  return name;
}

}  // namespace

void Mark_point_qldata_pack::load_data(const std::wstring& path) {
  dq_mark_point_data.clear();
  std::string text;
  if (!readPartFile(path, text)) return;
  for (const auto& line : splitLfLines(text)) {
    if (line.empty()) continue;
    // Every single space separates, so a name keeps repeated spaces.
    const auto fields = splitFields(line, ' ');
    const std::size_t n = fields.size();
    if (n == 0) continue;
    const double last = atofClassic(fields[n - 1]);
    Mark_point_file_cell c;
    // A time stamp is told from an angle by its magnitude only.
    if (n == 1 || std::fabs(last) > 361.0) {
      c.angle = std::nan("");
      c.timestamp = last;
      c.name = joinFields(fields, n - 1);
    } else {
      c.angle = last;
      c.timestamp = atofClassic(fields[n - 2]);
      c.name = joinFields(fields, n - 2);
    }
    dq_mark_point_data.push_back(c);
  }
}

void Mark_point_qldata_pack::write_to_file(const std::wstring& path) const {
  if (dq_mark_point_data.empty()) return;
  std::string text;
  for (const auto& c : dq_mark_point_data) {
    if (!c.name.empty()) text += c.name + ' ';
    appendFixed6(text, c.timestamp);
    if (!std::isnan(c.angle)) {
      text += ' ';
      appendFixed6(text, c.angle);
    }
    text += "\r\n";
  }
  writePartFile(path, text);
}

void Mark_point_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  if (version < kFirstStreamVersion) return;
  QDataStream in(&file);
  qint64 t = 0;
  qint32 count = 0;
  in >> t >> count;
  if (in.status() != QDataStream::Ok) return;
  type = static_cast<QLDATA_SUB_FILE_TYPE>(t);
  // The stored count is not trusted: reading stops where the stream ends.
  for (qint32 r = 0; r < count; ++r) {
    Mark_point_file_cell c;
    QString name;
    in >> name >> c.timestamp >> c.angle;
    if (in.status() != QDataStream::Ok) break;
    c.name = name.toUtf8().toStdString();
    dq_mark_point_data.push_back(c);
  }
}

void Mark_point_qldata_pack::toFile_MeOnly(QFile& file) {
  QDataStream out(&file);
  out << static_cast<qint64>(type) << static_cast<qint32>(dq_mark_point_data.size());
  for (const auto& c : dq_mark_point_data) out << QString::fromUtf8(c.name.data(), static_cast<int>(c.name.size())) << c.timestamp << c.angle;
}
