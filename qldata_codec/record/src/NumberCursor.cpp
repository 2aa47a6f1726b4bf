#include "qldata_record/NumberCursor.h"

#include <charconv>
#include <limits>
#include <locale>
#include <sstream>

namespace ql::qldata_record {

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
  const bool negative = *p_ == '-';
  if (*p_ == '+' || *p_ == '-') ++p_;
  bool digits = false, point = false, exponent = false, exponentDigits = false;
  // The digits as an integer and the count of those after the point, while
  // they fit in 19 digits.
  std::uint64_t mantissa = 0;
  int mantissaDigits = 0, decimals = 0;
  while (p_ != end_) {
    const char c = *p_;
    if (isDigit(c)) {
      (exponent ? exponentDigits : digits) = true;
      if (!exponent && mantissaDigits < 19) {
        if (mantissa != 0 || c != '0') ++mantissaDigits;
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        if (point) ++decimals;
      } else if (!exponent) {
        mantissaDigits = 20;  // too many digits for the exact path
      }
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
  // Plain decimals (the tables' own form): an integer of at most 53 bits and
  // a power of ten up to 10^22 are exact doubles, so their quotient is the
  // correctly rounded value, which is what a full conversion gives.
  constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (!exponent && mantissaDigits <= 19 && mantissa <= (std::uint64_t{1} << 53) && decimals <= 22) {
    const double magnitude = static_cast<double>(mantissa) / kPowersOfTen[decimals];
    value = negative ? -magnitude : magnitude;
    return true;
  }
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

bool readLeadingUnsigned(const char* begin, const char* end, std::uint64_t& value, bool& number, const char*& rest) {
  const char* p = begin;
  while (p != end && isStreamSpace(*p)) ++p;
  if (p == end) return false;
  // The stream is given the token alone: it stops at the token's end anyway.
  const char* token_end = p;
  while (token_end != end && !isStreamSpace(*token_end)) ++token_end;
  std::istringstream in(std::string(p, token_end));
  in.imbue(std::locale::classic());
  value = 0;
  in >> value;
  number = !in.fail();
  rest = in.eof() ? token_end : p + static_cast<std::ptrdiff_t>(in.tellg());
  return true;
}

}  // namespace ql::qldata_record
