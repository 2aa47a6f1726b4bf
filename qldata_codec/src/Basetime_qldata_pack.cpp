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
  std::string text;
  if (!readPartFile(path, text)) return;
  // An empty (or blank) file leaves the base time as it was.
  const char* const kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return;
  // The base time is read by a stream from its first token and one character
  // after it only: the rows need no second copy of the text.
  const std::size_t tokenEnd = std::min(text.find_first_of(kSpace, first), text.size());
  auto in = numberStream(text.substr(0, std::min(tokenEnd + 1, text.size())));
  std::uint64_t value = 0;
  if (!(in >> value)) {
    base_time = 0;
    return;
  }
  base_time = value;
  const std::size_t rowsStart = in.eof() ? tokenEnd : static_cast<std::size_t>(in.tellg());
  if (rowsStart >= text.size()) return;
  // The first line is the rest of the base-time line: empty in this class's
  // own form, the first row in the codec's extraction form (after a lone CR).
  // CRs and LFs that begin a line are white space to the numbers.
  std::string line;
  forEachLfLine(
      text, line,
      [&] {
        NumberCursor ls(line);
        Basetime_file_cell cell;
        if (!ls.read(cell.timestamp)) return;
        double* rest[] = {&cell.x, &cell.y, &cell.z, &cell.roll, &cell.pitch, &cell.yaw};
        for (double* v : rest)
          if (!ls.read(*v)) *v = 0.0;
        dq_basetime_data.push_back(cell);
      },
      rowsStart);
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
