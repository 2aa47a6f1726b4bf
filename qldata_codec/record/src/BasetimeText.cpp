#include "qldata_record/BasetimeText.h"

#include <charconv>
#include <fstream>
#include <locale>
#include <sstream>

#include "qldata_record/RecordLayout.h"

namespace ql::qldata_record {

BasetimeData parseBasetimeText(std::istream& in, int values_per_row) {
  in.imbue(std::locale::classic());
  BasetimeData data;
  std::uint64_t base_time = 0;
  // A failed extraction stores 0, which is the base time of a file that does
  // not begin with a number.
  in >> base_time;
  data.base_time = base_time;
  double first = 0.0;
  while (in >> first) {
    data.values.push_back(first);
    for (int i = 1; i < values_per_row; ++i) {
      double v = 0.0;
      if (!(in >> v)) v = 0.0;
      data.values.push_back(v);
    }
    ++data.rows;
  }
  return data;
}

BasetimeData parseBasetimeText(const std::string& text, int values_per_row) {
  std::istringstream in(text);
  return parseBasetimeText(in, values_per_row);
}

bool readBasetimeTextFile(const std::filesystem::path& path, BasetimeData& data) {
  data = BasetimeData{};
  std::ifstream in(path, std::ios::in);
  if (!in.is_open()) return false;
  data = parseBasetimeText(in);
  return true;
}

void appendFixed6(std::string& out, double value) {
  // The largest double takes 309 digits before the point.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 6);
  if (res.ec != std::errc()) {
    out += "nan";
    return;
  }
  out.append(buf, res.ptr);
}

std::string formatFixed6(double value) {
  std::string out;
  appendFixed6(out, value);
  return out;
}

std::string formatBasetimeText(const BasetimeData& data) {
  std::string out = std::to_string(data.base_time);
  out += '\r';
  const std::size_t rows = std::min<std::uint64_t>(data.rows, data.values.size() / kBasetimeValuesPerRow);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < kBasetimeValuesPerRow; ++c) {
      if (c) out += ' ';
      appendFixed6(out, data.values[r * kBasetimeValuesPerRow + c]);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace ql::qldata_record
