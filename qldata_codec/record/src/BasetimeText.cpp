#include "qldata_record/BasetimeText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>

#include "qldata_record/FileLines.h"
#include "qldata_record/NumberCursor.h"
#include "qldata_record/RecordLayout.h"

namespace ql::qldata_record {

BasetimeData parseBasetimeText(std::istream& in, int values_per_row) {
  std::string text;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return parseBasetimeText(text, values_per_row);
}

BasetimeTextParser::BasetimeTextParser(BasetimeData& data, int values_per_row)
    : data_(data), per_row_(static_cast<std::size_t>(std::max(1, values_per_row))) {}

void BasetimeTextParser::line(const char* begin, const char* end) {
  if (state_ == State::kDone) return;
  const char* p = begin;
  if (state_ == State::kBaseTime) {
    // The base time is the first token read as an unsigned integer; a failed
    // read stores 0 (the largest value for one out of range) and ends the
    // text. Blank lines before it are passed over.
    bool number = false;
    if (!readLeadingUnsigned(begin, end, data_.base_time, number, p)) return;
    if (!number) {
      state_ = State::kDone;
      return;
    }
    state_ = State::kRows;
  }
  // The numbers run on across line ends; the first failed read ends the text.
  NumberCursor numbers(p, end);
  while (numbers.more()) {
    double value = 0.0;
    if (!numbers.read(value)) {
      finish();
      return;
    }
    data_.values.push_back(value);
    if (++in_row_ == per_row_) {
      in_row_ = 0;
      ++data_.rows;
    }
  }
}

void BasetimeTextParser::finish() {
  // A row counts from its first number; the values it lacks are 0.
  if (in_row_ > 0) {
    data_.values.insert(data_.values.end(), per_row_ - in_row_, 0.0);
    ++data_.rows;
    in_row_ = 0;
  }
  state_ = State::kDone;
}

BasetimeData parseBasetimeText(const std::string& text, int values_per_row) {
  BasetimeData data;
  BasetimeTextParser parser(data, values_per_row);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    parser.line(text.data() + start, text.data() + end);
    start = end + 1;
  }
  parser.finish();
  return data;
}

bool readBasetimeTextFile(const std::filesystem::path& path, BasetimeData& data) {
  data = BasetimeData{};
  // Room for the values a file of this size can hold (two characters each at
  // least) is reserved, not touched: the list is never copied as it grows.
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec) data.values.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size / 2 + 1, 1u << 28)));
  BasetimeTextParser parser(data);
  if (!forEachFileLine(path, [&](const char* begin, const char* end) { parser.line(begin, end); })) {
    data = BasetimeData{};
    return false;
  }
  parser.finish();
  return true;
}

namespace {

// Below this magnitude value * 10^6 is an integer of at most 63 bits, so the
// value rounds to six decimals in integer arithmetic.
constexpr double kIntegerFixedLimit = 9.0e12;

// "%f" of a finite |value| below kIntegerFixedLimit: the double is m * 2^-s
// exactly (s > 0 here), so value * 10^6 = m * 10^6 / 2^s with m * 10^6 below
// 2^73; its quotient and remainder give the six decimals rounded to nearest
// with ties to even, as printf rounds the exact binary value.
void appendFixed6Small(std::string& out, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  const bool negative = (bits >> 63) != 0;
  const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int shift;
  if (biased == 0) {
    shift = 1074;  // subnormal (or zero)
  } else {
    mantissa |= std::uint64_t{1} << 52;
    shift = 1075 - biased;
  }
  std::uint64_t scaled = 0;  // round(|value| * 10^6)
  const unsigned __int128 product = static_cast<unsigned __int128>(mantissa) * 1000000u;
  if (shift < 100) {
    const unsigned __int128 one = 1;
    scaled = static_cast<std::uint64_t>(product >> shift);
    const unsigned __int128 rest = product & ((one << shift) - 1);
    const unsigned __int128 half = one << (shift - 1);
    if (rest > half || (rest == half && (scaled & 1) != 0)) ++scaled;
  }  // else: below 2^73 / 2^100 of a unit, which rounds to 0
  char buf[40];
  char* p = buf;
  if (negative) *p++ = '-';
  p = std::to_chars(p, buf + sizeof(buf), scaled / 1000000).ptr;
  *p++ = '.';
  std::uint32_t fraction = static_cast<std::uint32_t>(scaled % 1000000);
  for (int i = 5; i >= 0; --i) {
    p[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  out.append(buf, p + 6);
}

}  // namespace

void appendFixed6(std::string& out, double value) {
  if (std::fabs(value) < kIntegerFixedLimit) {  // false for NaN and infinity
    appendFixed6Small(out, value);
    return;
  }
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
