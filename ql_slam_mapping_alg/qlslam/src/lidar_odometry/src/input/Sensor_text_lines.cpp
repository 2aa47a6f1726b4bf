/*
 * Turns sensor text into typed values. The line parsers are all or nothing: a missing or malformed
 * field gives nullopt, never a half-filled struct. Fields are views into the caller's text, which
 * must outlive them. Lines split by splitAtSpaces keep empty fields, while control points and
 * motor text skip runs of separators.
 */
#include "input/Sensor_text_lines.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace ql::qlslam_mapper {

namespace {

// The files are opened in binary mode, so a CRLF line keeps its '\r'; left in place it would make
// the last field fail to parse.
std::string_view withoutTrailingCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Accepts a field only if the whole of it is a number in range, and leaves value untouched on
// failure.
template <typename T>
bool fieldToNumber(std::string_view field, T& value) {
  // A leading '+' is taken as a stream takes it; from_chars refuses it.
  if (field.size() > 1 && field[0] == '+' && field[1] != '-' && field[1] != '+') field.remove_prefix(1);
  if (field.empty()) return false;
  T v{};
  const char* begin = field.data();
  const char* end = field.data() + field.size();
  const auto r = std::from_chars(begin, end, v);
  // The pointer test refuses trailing characters: "12abc" fails, and so does "1.5" read as an
  // integer.
  if (r.ec != std::errc() || r.ptr != end) return false;
  if constexpr (std::is_floating_point_v<T>) {
    // from_chars accepts "nan" and "inf", which must not reach the later arithmetic.
    if (!std::isfinite(v)) return false;
  }
  value = v;
  return true;
}

bool isControlSeparator(char c) { return c == ',' || c == '\t' || c == ' '; }

bool isMotorSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Two spaces in a row give an empty field between them, which shifts the later columns and fails
// if it is read as a number. An empty line gives one empty field, so the result is never empty.
std::vector<std::string_view> splitAtSpaces(std::string_view line) {
  line = withoutTrailingCr(line);
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = line.find(' ', start);
    if (space == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, space - start));
    start = space + 1;
  }
}

bool fieldToDouble(std::string_view field, double& value) { return fieldToNumber(field, value); }
bool fieldToFloat(std::string_view field, float& value) { return fieldToNumber(field, value); }
bool fieldToInt32(std::string_view field, std::int32_t& value) { return fieldToNumber(field, value); }

// Columns: 0 time, 1 to 4 orientation, 5 to 7 angular velocity, 8 to 10 linear acceleration.
// Further columns are ignored.
std::optional<IMU_DATA> parseImuLine(std::string_view line) {
  const std::vector<std::string_view> f = splitAtSpaces(line);
  if (f.size() < 11) return std::nullopt;
  IMU_DATA s;
  bool ok = fieldToDouble(f[0], s.timestamp);
  for (int i = 0; i < 4; ++i) ok = ok && fieldToDouble(f[1 + i], s.orientation[i]);
  for (int i = 0; i < 3; ++i) ok = ok && fieldToFloat(f[5 + i], s.angular_velocity[i]);
  for (int i = 0; i < 3; ++i) ok = ok && fieldToFloat(f[8 + i], s.linear_acceleration[i]);
  if (!ok) return std::nullopt;
  return s;
}

std::optional<RtkLine> parseRtkLine(std::string_view line) {
  const std::vector<std::string_view> f = splitAtSpaces(line);
  if (f.size() < 11) return std::nullopt;
  RtkLine r;
  double height = 0.0, height_term = 0.0;
  if (!fieldToInt32(f[7], r.status) || !fieldToDouble(f[0], r.time) || !fieldToDouble(f[1], r.x) ||
      !fieldToDouble(f[2], r.y) || !fieldToDouble(f[3], height) || !fieldToDouble(f[10], height_term))
    return std::nullopt;
  r.height = height + height_term;
  // Two finite terms can still overflow when added: 1e308 + 1e308 is infinite.
  if (!std::isfinite(r.height)) return std::nullopt;
  return r;
}

std::optional<motor_DATA> parseMarkLine(std::string_view line) {
  const std::vector<std::string_view> f = splitAtSpaces(line);
  if (f.size() < 3) return std::nullopt;
  motor_DATA m;
  if (!fieldToInt32(f[0], m.index) || !fieldToDouble(f[1], m.timestamp) || !fieldToDouble(f[2], m.angle))
    return std::nullopt;
  return m;
}

// The first field only has to be present; its text is not used. "P1, 10 20 30" gives (10, 20, 30).
std::optional<ControlPointLine> parseControlPointLine(std::string_view line) {
  line = withoutTrailingCr(line);
  std::string_view f[4];
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < line.size() && count < 4) {
    while (i < line.size() && isControlSeparator(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isControlSeparator(line[i])) ++i;
    // Trailing separators leave i equal to start, and no empty field is counted.
    if (i > start) f[count++] = line.substr(start, i - start);
  }
  if (count < 4) return std::nullopt;
  ControlPointLine p;
  if (!fieldToDouble(f[1], p.x) || !fieldToDouble(f[2], p.y) || !fieldToDouble(f[3], p.z)) return std::nullopt;
  return p;
}

// Line ends count as plain whitespace, so tokens pair up across lines. Reading stops for good at
// the first bad token, as skipping it could swap times and angles: "1.0 90 2.0 91 x 92" gives two
// samples.
std::vector<motor_DATA> parseMotorText(std::string_view text) {
  std::vector<motor_DATA> samples;
  std::size_t i = 0;
  // The next token as a finite number; false at the end of the text or at a
  // token that is not one.
  const auto next = [&](double& value) {
    while (i < text.size() && isMotorSpace(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !isMotorSpace(text[i])) ++i;
    return i > start && fieldToDouble(text.substr(start, i - start), value);
  };
  double time = 0.0, angle = 0.0;
  // The && fixes the order, time before angle; a last time without an angle is dropped.
  while (next(time) && next(angle)) {
    motor_DATA m;
    m.timestamp = time;
    m.angle = angle;
    samples.push_back(m);
  }
  return samples;
}

std::string fixedDecimals(double value, int decimals) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%.*f", decimals, value);
  // snprintf returns the length it needed, so text that would have been cut off gives an empty
  // string instead.
  return n > 0 && n < static_cast<int>(sizeof text) ? std::string(text) : std::string();
}

// Versions 2 and 3 count the other way round: 90 becomes 270, and 0 becomes 360 rather than 0.
double mirroredMotorAngle(double angle_deg, int motor_version) {
  return (motor_version == 2 || motor_version == 3) ? 360.0 - angle_deg : angle_deg;
}

}  // namespace ql::qlslam_mapper
