#pragma once
// Splits a text at every occurrence of a line end, keeping a last piece
// without one, so that tests can tell a final line end from none.
#include <string>
#include <vector>

namespace gnss_test {

inline std::vector<std::string> splitAt(const std::string& text, const std::string& end) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(end, start)) != std::string::npos; start = at + end.size())
    pieces.push_back(text.substr(start, at - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace gnss_test
