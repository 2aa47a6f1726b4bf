/*
 * Reads an angle-correction table from CSV text into two vectors of equal length. Lines are
 * trimmed, split at commas and checked one by one, and the first bad one ends the parse with a
 * reason. The channel number is not stored: the rows must count up from 1, so a row's position
 * stands for its channel.
 */
#include "platform_lidar_sdk/XtAngleCorrection.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace ql::lidar {
namespace {

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Locale-independent number parse of a whole field.
bool parseNumber(const std::string& field, double& value) {
  const std::string t = trim(field);
  if (t.empty()) return false;
  const char* first = t.data();
  const char* last = t.data() + t.size();
  // std::from_chars takes a minus sign but no plus sign, so "+15.0" needs this step.
  if (*first == '+') ++first;
  auto res = std::from_chars(first, last, value);
  // The whole field must be consumed, which rejects "1.5x", and the finite check rejects "nan" and
  // "inf", which from_chars accepts.
  return res.ec == std::errc() && res.ptr == last && std::isfinite(value);
}

std::vector<std::string> splitCsv(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) out.push_back(field);
  // getline yields no empty field after a last comma: "1,2," would give two fields. The third is
  // added here and then fails as a number.
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

}  // namespace

std::optional<XtAngleCorrection> XtAngleCorrection::parse(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<XtAngleCorrection> {
    if (error) *error = why;
    return std::nullopt;
  };
  std::string body = text;
  // Left in place, the mark would make the "1" of an unlabelled table unreadable. That row would
  // pass for the label line, and channel 2 would then be out of sequence.
  if (body.size() >= 3 && static_cast<unsigned char>(body[0]) == 0xEF &&
      static_cast<unsigned char>(body[1]) == 0xBB && static_cast<unsigned char>(body[2]) == 0xBF)
    body.erase(0, 3);

  XtAngleCorrection table;
  std::istringstream in(body);
  std::string line;
  bool first_line = true;
  bool trailing_blank = false;
  while (std::getline(in, line)) {
    const std::string t = trim(line);
    if (t.empty()) {
      trailing_blank = true;
      continue;
    }
    if (trailing_blank && !table.elevation_deg.empty()) return fail("empty line between rows");
    const auto fields = splitCsv(t);
    double id = 0, el = 0, az = 0;
    const bool numeric = fields.size() >= 3 && parseNumber(fields[0], id) && parseNumber(fields[1], el) &&
                         parseNumber(fields[2], az);
    // The first field alone decides what is a label, so a first line "1,abc,0" is a bad row and
    // not a label.
    if (first_line && (fields.empty() || !parseNumber(fields[0], id))) {
      first_line = false;  // the label line
      continue;
    }
    first_line = false;
    if (!numeric) return fail("non-numeric row: " + t);
    // After two rows the next number must be 3; gaps, repeats and fractions such as 2.5 fail.
    if (id != static_cast<double>(table.elevation_deg.size() + 1))
      return fail("channel number out of sequence: " + t);
    if (std::fabs(el) > 90.0 || std::fabs(az) > 360.0) return fail("angle out of range: " + t);
    table.elevation_deg.push_back(el);
    table.azimuth_offset_deg.push_back(az);
  }
  if (table.elevation_deg.empty()) return fail("no channel rows");
  return table;
}

}  // namespace ql::lidar
