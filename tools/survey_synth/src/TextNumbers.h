#pragma once
// Locale-free number formatting and parsing for the text files of the
// survey (the C locale may be anything, or unset).
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace ql::survey::detail {

inline void appendFixed(std::string& out, double value, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (r.ec == std::errc()) {
    out.append(buf, r.ptr);
  } else {
    out += "nan";
  }
}

// Shortest text that reads back as the same double.
inline std::string shortest(double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// Numbers of one line separated by blanks, tabs or commas; a trailing CR is
// ignored and a '#' starts a comment. False when a token is not a number.
inline bool parseNumbers(std::string_view line, std::vector<double>* out) {
  out->clear();
  const std::size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  std::size_t i = 0;
  auto sep = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; };
  while (i < line.size()) {
    while (i < line.size() && sep(line[i])) ++i;
    if (i >= line.size()) break;
    std::size_t j = i;
    while (j < line.size() && !sep(line[j])) ++j;
    const char* b = line.data() + i;
    const char* e = line.data() + j;
    if (*b == '+') ++b;
    double v = 0.0;
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) return false;
    out->push_back(v);
    i = j;
  }
  return true;
}

}  // namespace ql::survey::detail
