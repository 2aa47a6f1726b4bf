/*
 * Converts between station texts and numbers with from_chars and to_chars. A leading '0' on a
 * non-zero value marks the second pass of a long chain; stationValue reads through that mark,
 * isSecondPass detects it and the two-argument formatStation writes it.
 */
#include "StationText.h"

#include <array>
#include <charconv>
#include <stdexcept>
#include <system_error>

namespace ql::bendcalc {

double stationValue(const std::string& text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  // The white space std::isspace knows in the "C" locale.
  const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (p != end && isSpace(*p)) ++p;
  // from_chars accepts neither leading white space nor a '+', so both are skipped by hand.
  if (p != end && *p == '+') ++p;
  double value = 0.0;
  const auto [next, ec] = std::from_chars(p, end, value, std::chars_format::general);
  if (ec == std::errc::invalid_argument) throw std::invalid_argument("invalid stod argument");
  if (ec == std::errc::result_out_of_range) throw std::out_of_range("stod argument out of range");
  (void)next;
  return value;
}

bool isSecondPass(const std::string& text) {
  // The empty test comes first because front() needs a character and stationValue would throw.
  // "085" is a second pass, "0.000000" is not.
  return !text.empty() && text.front() == '0' && stationValue(text) != 0.0;
}

std::string formatStation(double value) {
  // Six decimals of the largest double need 309 + 1 + 6 characters and a sign.
  std::array<char, 400> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed, 6);
  if (ec != std::errc()) return {};
  // to_chars writes no terminating zero, so the end pointer sets the length.
  return std::string(buffer.data(), end);
}

std::string formatStation(double value, bool secondPass) {
  // 85 on the second pass becomes "085.000000", which still reads back as 85.
  return secondPass ? "0" + formatStation(value) : formatStation(value);
}

}  // namespace ql::bendcalc
