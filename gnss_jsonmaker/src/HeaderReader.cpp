/*
 * Scans the header as text and cuts fixed-width fields out of the matching line, passing each
 * through the same number parser that the arguments use. The first failing field ends the read
 * with a message.
 */
#include "HeaderReader.h"

#include <charconv>
#include <cmath>
#include <fstream>

#include "common/CrLf.h"

namespace gnss_jsonmaker {

std::optional<double> parse_leading_double(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // std::from_chars accepts a minus sign but no plus sign, so the plus is skipped here.
  if (i < text.size() && text[i] == '+') ++i;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
  (void)end;
  // Text after the number is tolerated, so "12abc" gives 12, while "inf" and "nan" are refused.
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

HeaderPosition read_header_position(const std::string& path) {
  HeaderPosition result;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    result.error = "cannot open " + path;
    return result;
  }
  std::string line;
  while (ql::common::getLineNoCr(in, line)) {
    if (line.find("APPROX POSITION XYZ") == std::string::npos) continue;
    const char* names[3] = {"X", "Y", "Z"};
    const std::size_t offsets[3] = {1, 15, 29};
    for (int k = 0; k < 3; ++k) {
      // The length check is needed because substr throws for an offset past the end. In a line of
      // 40 characters, Z gets the 11 that remain.
      const std::string field = offsets[k] < line.size() ? line.substr(offsets[k], 13) : std::string();
      const std::optional<double> value = parse_leading_double(field);
      if (!value) {
        result.error = "the APPROX POSITION XYZ line of " + path + " holds no number for " + names[k] + " (\"" +
                       field + "\")";
        return result;
      }
      result.xyz[k] = *value;
    }
    result.ok = true;
    return result;
  }
  result.error = path + " has no APPROX POSITION XYZ line";
  return result;
}

}  // namespace gnss_jsonmaker
