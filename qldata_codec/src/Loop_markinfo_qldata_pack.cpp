#include "qldata_codec/Loop_markinfo_qldata_pack.h"

#include <QDataStream>
#include <QString>
#include <cmath>

#include "Part_file_text.h"

using namespace ql::qldata_codec;

Loop_markinfo_qldata_pack::Loop_markinfo_qldata_pack() {
  type = QLDATA_LOOP_MARKINFO;
  default_file_name = L"loop_markinfo.txt";
}

Loop_markinfo_qldata_pack::Loop_markinfo_qldata_pack(const Loop_markinfo_qldata_pack& other) = default;

Loop_markinfo_qldata_pack& Loop_markinfo_qldata_pack::operator=(const Loop_markinfo_qldata_pack& other) {
  if (this == &other) return *this;
  Base_qldata_sub_pack::operator=(other);
  dq_loop_markinfo_data = other.dq_loop_markinfo_data;
  return *this;
}

Loop_markinfo_qldata_pack::~Loop_markinfo_qldata_pack() = default;

void Loop_markinfo_qldata_pack::load_data(const std::wstring& path) {
  dq_loop_markinfo_data.clear();
  std::string text;
  if (!readPartFile(path, text)) return;
  for (const auto& line : splitLfLines(text)) {
    auto ls = numberStream(line);
    Loop_markinfo_file_cell c;
    // A record needs both numbers.
    if (!(ls >> c.timestamp >> c.angle)) continue;
    dq_loop_markinfo_data.push_back(c);
  }
}

void Loop_markinfo_qldata_pack::write_to_file(const std::wstring& path) const {
  if (dq_loop_markinfo_data.empty()) return;
  std::string text;
  for (const auto& c : dq_loop_markinfo_data) {
    appendFixed6(text, c.timestamp);
    text += ' ';
    appendFixed6(text, c.angle);
    text += "\r\n";
  }
  writePartFile(path, text);
}

void Loop_markinfo_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  if (version < kFirstStreamVersion) return;
  QDataStream in(&file);
  qint64 t = 0;
  qint32 count = 0;
  in >> t >> count;
  if (in.status() != QDataStream::Ok) return;
  type = static_cast<QLDATA_SUB_FILE_TYPE>(t);
  // The stored count is not trusted: reading stops where the stream ends.
  for (qint32 r = 0; r < count; ++r) {
    Loop_markinfo_file_cell c;
    in >> c.timestamp >> c.angle;
    if (in.status() != QDataStream::Ok) break;

    dq_loop_markinfo_data.push_back(c);
  }
}

void Loop_markinfo_qldata_pack::toFile_MeOnly(QFile& file) {
  QDataStream out(&file);
  out << static_cast<qint64>(type) << static_cast<qint32>(dq_loop_markinfo_data.size());
  for (const auto& c : dq_loop_markinfo_data) out << c.timestamp << c.angle;
}
