#pragma once
// The base station's position from the "APPROX POSITION XYZ" line of a RINEX
// observation header, and the number reading shared with the arguments.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace gnss_jsonmaker {

// The longest number at the start of `text` after leading blanks and one '+'
// (std::from_chars, never the C locale); nullopt when no number starts there
// or it is not finite.
std::optional<double> parse_leading_double(std::string_view text);

struct HeaderPosition {
  bool ok = false;
  std::array<double, 3> xyz{};
  std::string error;  // what is wrong when not ok
};

// Reads `path` as bytes line by line (a trailing CR dropped) up to the first
// line that holds "APPROX POSITION XYZ", and takes the 13 characters at
// offsets 1, 15 and 29 as X, Y and Z; a field that starts past the line's end
// is an empty text. Not ok for a file that cannot be opened, no such line, or
// a field that is empty or holds no number.
HeaderPosition read_header_position(const std::string& path);

}  // namespace gnss_jsonmaker
