#pragma once
// Line helpers for text files that the product writes with CR LF line ends and
// reads back whatever the line end.
#include <istream>
#include <string>
#include <vector>

namespace ql::common {

inline constexpr const char* kCrLf = "\r\n";

// Removes one trailing CR (left by std::getline on a CR LF file).
void stripTrailingCr(std::string& line);
// std::getline that also strips a trailing CR.
bool getLineNoCr(std::istream& in, std::string& line);
// Splits text into lines at LF, CR LF or a lone CR; no empty last line for a
// trailing line end.
std::vector<std::string> splitLines(const std::string& text);
// Joins lines, each followed by CR LF.
std::string joinCrLf(const std::vector<std::string>& lines);
// Every LF of the text becomes CR LF (what a Windows text-mode stream writes).
std::string lfToCrLf(const std::string& text);

}  // namespace ql::common
