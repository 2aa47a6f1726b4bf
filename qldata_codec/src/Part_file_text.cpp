#include "Part_file_text.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>

#include "common/Utf8Path.h"
#include "qldata_record/BasetimeText.h"

namespace ql::qldata_codec {

bool readPartFile(const std::wstring& path, std::string& text) {
  text.clear();
  std::ifstream in(ql::common::pathFromWide(path), std::ios::in | std::ios::binary);
  if (!in.is_open()) return false;
  // Sized once from the file's length, then read in place; whatever a
  // stream without a known length (or a file that grew) holds beyond that is
  // appended in chunks.
  const auto file = ql::common::pathFromWide(path);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::is_regular_file(file, ec) ? std::filesystem::file_size(file, ec) : 0;
  if (!ec && size > 0) {
    text.resize(static_cast<std::size_t>(size));
    in.read(text.data(), static_cast<std::streamsize>(size));
    text.resize(static_cast<std::size_t>(in.gcount()));
    in.clear();
  }
  char chunk[65536];
  while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) text.append(chunk, static_cast<std::size_t>(in.gcount()));
  return true;
}

PartFileOut::PartFileOut(const std::wstring& path)
    : path_(ql::common::pathFromWide(path)), out_(path_, std::ios::out | std::ios::binary | std::ios::trunc) {}

bool PartFileOut::close() {
  if (!out_.is_open()) return false;
  out_.flush();
  out_.close();
  if (out_.fail()) {
    // Only a regular file is taken away again; a device or other special
    // path stays as it was.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path_, ec)) std::filesystem::remove(path_, ec);
    return false;
  }
  return true;
}

bool writePartFile(const std::wstring& path, const std::string& text) {
  PartFileOut out(path);
  if (!out.isOpen()) return false;
  out.write(text);
  return out.close();
}

std::istringstream numberStream(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  return in;
}

namespace {

bool isStreamSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool NumberCursor::skipSpace() {
  while (p_ != end_ && isStreamSpace(*p_)) ++p_;
  return p_ != end_;
}

bool NumberCursor::read(double& value) {
  // Like the stream, nothing left to read leaves the value alone.
  if (failed_ || !skipSpace()) return !(failed_ = true);
  value = 0.0;
  // The characters the stream takes: a sign, digits with at most one point,
  // then - once a digit was seen - an exponent mark with an optional sign and
  // digits. Whatever is taken is consumed, also when it is no number.
  const char* const start = p_;
  if (*p_ == '+' || *p_ == '-') ++p_;
  bool digits = false, point = false, exponent = false, exponentDigits = false;
  while (p_ != end_) {
    const char c = *p_;
    if (isDigit(c)) {
      (exponent ? exponentDigits : digits) = true;
    } else if (c == '.' && !point && !exponent) {
      point = true;
    } else if ((c == 'e' || c == 'E') && !exponent && digits) {
      exponent = true;
      if (p_ + 1 != end_ && (p_[1] == '+' || p_[1] == '-')) ++p_;
    } else {
      break;
    }
    ++p_;
  }
  if (!digits || (exponent && !exponentDigits)) return !(failed_ = true);
  const char* first = *start == '+' ? start + 1 : start;
  const auto res = std::from_chars(first, p_, value, std::chars_format::general);
  if (res.ec == std::errc() && res.ptr == p_) return true;
  // Out of range (or anything from_chars reads otherwise): the stream itself
  // decides, on the same characters.
  std::istringstream token(std::string(start, p_));
  token.imbue(std::locale::classic());
  if (token >> value) return true;
  return !(failed_ = true);
}

bool NumberCursor::read(std::int32_t& value) {
  if (failed_ || !skipSpace()) return !(failed_ = true);
  value = 0;
  // The stream reads a long (a sign and decimal digits) and narrows it:
  // beyond either range the value is the bound of the sign and the read fails.
  bool negative = false;
  if (*p_ == '+' || *p_ == '-') negative = *p_++ == '-';
  const char* digitsStart = p_;
  constexpr std::uint64_t kLongLimit = static_cast<std::uint64_t>(std::numeric_limits<long>::max());
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; p_ != end_ && isDigit(*p_); ++p_) {
    const auto d = static_cast<std::uint64_t>(*p_ - '0');
    if (magnitude > (kLongLimit + 1 - d) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + d;
  }
  if (p_ == digitsStart) return !(failed_ = true);
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  if (negative ? (overflow || magnitude > static_cast<std::uint64_t>(kMax) + 1) : (overflow || magnitude > kMax)) {
    value = negative ? kMin : kMax;
    return !(failed_ = true);
  }
  value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                   : static_cast<std::int32_t>(magnitude);
  return true;
}

void appendFixed6(std::string& out, double value) { ql::qldata_record::appendFixed6(out, value); }

std::vector<std::string> splitLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  forEachLfLine(text, line, [&] { lines.push_back(line); });
  return lines;
}

std::vector<std::string> splitFields(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(separator, start);
    if (end == std::string::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

double atofClassic(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i + 1 < text.size() && text[i] == '+' && text[i + 1] != '-') ++i;
  double value = 0.0;
  const auto res = std::from_chars(text.data() + i, text.data() + text.size(), value, std::chars_format::general);
  return res.ec == std::errc() ? value : 0.0;
}

}  // namespace ql::qldata_codec
