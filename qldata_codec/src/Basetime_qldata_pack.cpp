#include "qldata_codec/Basetime_qldata_pack.h"

#include <QDataStream>

#include "Part_file_text.h"
#include "Sub_pack_rows.h"

using namespace ql::qldata_codec;

Basetime_qldata_pack::Basetime_qldata_pack() {
  type = QLDATA_BASETIME;
  default_file_name = L"basetime.txt";
}

Basetime_qldata_pack::Basetime_qldata_pack(const Basetime_qldata_pack& other) = default;

Basetime_qldata_pack& Basetime_qldata_pack::operator=(const Basetime_qldata_pack& other) = default;

Basetime_qldata_pack::~Basetime_qldata_pack() = default;

void Basetime_qldata_pack::load_data(const std::wstring& path) {
  dq_basetime_data.clear();
  // Read in blocks, line by line. Blank lines before the base time are
  // skipped; an empty (or blank) file leaves the base time as it was.
  enum class State { kBaseTime,
                     kRows,
                     kDone } state = State::kBaseTime;
  forEachPartFileLine(path, [&](const char* begin, const char* end) {
    if (state == State::kDone) return;
    const char* p = begin;
    if (state == State::kBaseTime) {
      // The first token is the base time; one that is no number makes it 0
      // and leaves no rows.
      std::uint64_t value = 0;
      bool number = false;
      if (!ql::qldata_record::readLeadingUnsigned(begin, end, value, number, p)) return;
      base_time = number ? value : 0;
      if (!number) {
        state = State::kDone;
        return;
      }
      // The rest of the base-time line is a row too: empty in this class's
      // own form, the first row in the codec's extraction form (after a lone
      // CR, which is white space to the numbers).
      state = State::kRows;
    }
    NumberCursor ls(p, end);
    Basetime_file_cell cell;
    if (!ls.read(cell.timestamp)) return;
    double* rest[] = {&cell.x, &cell.y, &cell.z, &cell.roll, &cell.pitch, &cell.yaw};
    for (double* v : rest)
      if (!ls.read(*v)) *v = 0.0;
    dq_basetime_data.push_back(cell);
  });
}

void Basetime_qldata_pack::write_to_file(const std::wstring& path) const {
  writePartRows(
      path, dq_basetime_data,
      [](std::string& text, const Basetime_file_cell& c) {
        const double values[] = {c.timestamp, c.x, c.y, c.z, c.roll, c.pitch, c.yaw};
        for (std::size_t i = 0; i < 7; ++i) {
          if (i) text += ' ';
          appendFixed6(text, values[i]);
        }
      },
      std::to_string(base_time) + "\r\n");
}

void Basetime_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  qint64 bt = 0;
  if (!readRowBlock(
          file, version, type, dq_basetime_data,
          [](QDataStream& in, Basetime_file_cell& c) { in >> c.timestamp >> c.x >> c.y >> c.z >> c.roll >> c.pitch >> c.yaw; },
          bt))
    return;
  base_time = static_cast<std::uint64_t>(bt);
}

void Basetime_qldata_pack::toFile_MeOnly(QFile& file) {
  writeRowBlock(
      file, type, dq_basetime_data,
      [](QDataStream& out, const Basetime_file_cell& c) {
        out << c.timestamp << c.x << c.y << c.z << c.roll << c.pitch << c.yaw;
      },
      static_cast<qint64>(base_time));
}
