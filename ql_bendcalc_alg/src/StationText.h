// Reading and writing station texts without the C library's locale: the host
// is a Qt program, which sets the locale from the environment, and a
// decimal-comma locale would otherwise write 1234.5 as "1234,500000" and read
// it back as 1234.
#pragma once

#include <string>

namespace ql::bendcalc {

// The leading number of the text, after white space and an optional '+'; the
// rest is ignored. Throws std::invalid_argument("invalid stod argument") when
// no number starts the text, std::out_of_range("stod argument out of range")
// when it lies beyond a double.
double stationValue(const std::string& text);
// Second pass of a long chain: the first character is '0' and the value is
// not zero.
bool isSecondPass(const std::string& text);
// "%f" form: fixed, six decimals.
std::string formatStation(double value);
// "%f" form with a leading '0' when `secondPass` is set.
std::string formatStation(double value, bool secondPass);

}  // namespace ql::bendcalc
