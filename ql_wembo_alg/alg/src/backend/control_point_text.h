// Number reading shared by the control-point and mark readers.
#pragma once

#include <charconv>
#include <string>

namespace control_point_text {

// Leading decimal number of a piece, independent of the C locale; a piece
// that does not start with a number reads as 0.
inline double piece_to_double(const std::string& piece) {
  const char* begin = piece.data();
  const char* end = begin + piece.size();
  if (begin != end && *begin == '+') ++begin;
  double value = 0.0;
  const auto result = std::from_chars(begin, end, value);
  return result.ec == std::errc() ? value : 0.0;
}

}  // namespace control_point_text
