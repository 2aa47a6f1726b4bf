/*
 * Splits text into lines at LF, CRLF or lone CR, and writes lines back with CRLF ends.
 */
#include "common/CrLf.h"

namespace ql::common {

void stripTrailingCr(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

bool getLineNoCr(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  stripTrailingCr(line);
  return true;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(current);
      current.clear();
      // CRLF is one line end, so its LF is skipped; otherwise it would add an empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current.push_back(c);
    }
  }
  // Text after the last line end still counts as a line, but a final line end adds no empty one.
  if (!current.empty()) lines.push_back(current);
  return lines;
}

std::string joinCrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += kCrLf;
  }
  return out;
}

std::string lfToCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    // An LF gains a CR even when one already precedes it, so the input should hold bare LFs.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace ql::common
