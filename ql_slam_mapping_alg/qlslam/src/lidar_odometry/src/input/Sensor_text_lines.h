#pragma once
// Parsers of single lines of the recording's sensor section files, kept apart
// from the file handling so that each can be tried on a string. Every parser
// reads only the fields of its line and refuses the whole line (nullopt) when
// it has too few fields, or when a field it needs is empty, carries anything
// after its number or is not a finite number ("nan" and "inf" included):
// such a value would otherwise reach the factor graph or the de-skew. A
// trailing carriage return is taken off the line first. Numbers convert with
// std::from_chars, whatever the C locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/qlslam_records.h"
#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

// The fields of a line split at every single space: two spaces make an
// empty field between them. A trailing CR is dropped first.
QLSLAM_MAPPER_EXPORT std::vector<std::string_view> splitAtSpaces(std::string_view line);

// Finite numbers filling the whole field; false otherwise.
QLSLAM_MAPPER_EXPORT bool fieldToDouble(std::string_view field, double& value);
QLSLAM_MAPPER_EXPORT bool fieldToFloat(std::string_view field, float& value);
QLSLAM_MAPPER_EXPORT bool fieldToInt32(std::string_view field, std::int32_t& value);

// An IMU line: at least eleven fields, time, orientation x y z w, angular
// velocity x y z, linear acceleration x y z; further fields ignored.
QLSLAM_MAPPER_EXPORT std::optional<IMU_DATA> parseImuLine(std::string_view line);

// The fields of an RTK line the readers use: time (1), plane coordinates (2,
// 3), height (4) plus the height term (11), status (8). The line needs at
// least eleven fields; a status that does not convert refuses it.
struct RtkLine {
  double time = 0.0;
  double x = 0.0, y = 0.0, height = 0.0;  // height = field 4 + field 11
  std::int32_t status = 0;
};
QLSLAM_MAPPER_EXPORT std::optional<RtkLine> parseRtkLine(std::string_view line);

// A mark line: index, time, motor angle (degrees, not yet mirrored), fields
// split at single spaces; further fields ignored.
QLSLAM_MAPPER_EXPORT std::optional<motor_DATA> parseMarkLine(std::string_view line);

// A control-point line: fields split at commas, tabs and spaces in any
// mixture, empty fields dropped; at least four fields; fields 2, 3, 4 are
// x, y, z. The name (field 1) is not read.
struct ControlPointLine {
  double x = 0.0, y = 0.0, z = 0.0;
};
QLSLAM_MAPPER_EXPORT std::optional<ControlPointLine> parseControlPointLine(std::string_view line);

// The motor text: decimal numbers separated by any white space, taken in
// pairs (time, angle) whatever the lines. Reading stops at the first token
// that is not a finite number, as a stream stops at its first failed read;
// a last time without its angle is dropped.
QLSLAM_MAPPER_EXPORT std::vector<motor_DATA> parseMotorText(std::string_view text);

// The number in fixed-point notation with that many decimals, as the readers'
// log lines print times and rates.
QLSLAM_MAPPER_EXPORT std::string fixedDecimals(double value, int decimals = 6);

// 360 - angle for the motor versions 2 and 3, the angle unchanged otherwise.
QLSLAM_MAPPER_EXPORT double mirroredMotorAngle(double angle_deg, int motor_version);

}  // namespace ql::qlslam_mapper
