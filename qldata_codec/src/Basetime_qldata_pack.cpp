#include "qldata_codec/Basetime_qldata_pack.h"

#include <QDataStream>

#include "Part_file_text.h"

using namespace ql::qldata_codec;

Basetime_qldata_pack::Basetime_qldata_pack() {
  type = QLDATA_BASETIME;
  default_file_name = L"basetime.txt";
}

Basetime_qldata_pack::Basetime_qldata_pack(const Basetime_qldata_pack& other) = default;

Basetime_qldata_pack& Basetime_qldata_pack::operator=(const Basetime_qldata_pack& other) {
  if (this == &other) return *this;
  Base_qldata_sub_pack::operator=(other);
  base_time = other.base_time;
  dq_basetime_data = other.dq_basetime_data;
  return *this;
}

Basetime_qldata_pack::~Basetime_qldata_pack() = default;

void Basetime_qldata_pack::load_data(const std::wstring& path) {
  dq_basetime_data.clear();
  std::string text;
  if (!readPartFile(path, text)) return;
  auto in = numberStream(text);
  // An empty (or blank) file leaves the base time as it was.
  if (!(in >> std::ws) || in.eof()) return;
  std::uint64_t value = 0;
  if (!(in >> value)) {
    base_time = 0;
    return;
  }
  base_time = value;
  // The first line is the rest of the base-time line: empty in this class's
  // own form, the first row in the codec's extraction form (after a lone CR).
  std::string line;
  while (std::getline(in, line)) {
    std::size_t start = 0;
    while (start < line.size() && (line[start] == '\r' || line[start] == '\n')) ++start;
    auto ls = numberStream(line.substr(start));
    Basetime_file_cell cell;
    if (!(ls >> cell.timestamp)) continue;
    double* rest[] = {&cell.x, &cell.y, &cell.z, &cell.roll, &cell.pitch, &cell.yaw};
    for (double* v : rest)
      if (!(ls >> *v)) *v = 0.0;
    dq_basetime_data.push_back(cell);
  }
}

void Basetime_qldata_pack::write_to_file(const std::wstring& path) const {
  if (dq_basetime_data.empty()) return;
  std::string text = std::to_string(base_time) + "\r\n";
  for (const auto& c : dq_basetime_data) {
    const double values[] = {c.timestamp, c.x, c.y, c.z, c.roll, c.pitch, c.yaw};
    for (std::size_t i = 0; i < 7; ++i) {
      if (i) text += ' ';
      appendFixed6(text, values[i]);
    }
    text += "\r\n";
  }
  writePartFile(path, text);
}

void Basetime_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  if (version < kFirstStreamVersion) return;
  QDataStream in(&file);
  qint64 t = 0, bt = 0;
  qint32 count = 0;
  in >> t >> bt >> count;
  if (in.status() != QDataStream::Ok) return;
  type = static_cast<QLDATA_SUB_FILE_TYPE>(t);
  base_time = static_cast<std::uint64_t>(bt);
  // The stored count is not trusted: reading stops where the stream ends.
  for (qint32 i = 0; i < count; ++i) {
    Basetime_file_cell c;
    in >> c.timestamp >> c.x >> c.y >> c.z >> c.roll >> c.pitch >> c.yaw;
    if (in.status() != QDataStream::Ok) break;
    dq_basetime_data.push_back(c);
  }
}

void Basetime_qldata_pack::toFile_MeOnly(QFile& file) {
  QDataStream out(&file);
  out << static_cast<qint64>(type) << static_cast<qint64>(base_time) << static_cast<qint32>(dq_basetime_data.size());
  for (const auto& c : dq_basetime_data) out << c.timestamp << c.x << c.y << c.z << c.roll << c.pitch << c.yaw;
}
