#pragma once
// Console lines of the container library that the product prints in the
// Chinese system code page (GBK) rather than UTF-8.
#include <string>

namespace ql::qldata_codec {

// Converts UTF-8 text to GBK; the UTF-8 text itself when no converter exists.
std::string utf8ToGbk(const std::string& utf8);
// Prints the text, converted to GBK, to standard output.
void printGbk(const std::string& utf8);

}  // namespace ql::qldata_codec
