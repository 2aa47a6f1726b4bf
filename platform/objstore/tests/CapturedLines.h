#pragma once
// The kit's log lines of one scope: the callback collects them and is
// removed at the end of the scope.
#include <string>
#include <vector>

#include "objstore/Log.h"

namespace objstore_test {

struct CapturedLines {
  std::vector<std::string> lines;
  CapturedLines() {
    objstore::SetLogCallback([this](const std::string& line) { lines.push_back(line); });
  }
  ~CapturedLines() { objstore::SetLogCallback({}); }
  CapturedLines(const CapturedLines&) = delete;
  CapturedLines& operator=(const CapturedLines&) = delete;
  std::string all() const {
    std::string text;
    for (const std::string& l : lines) text += l;
    return text;
  }
};

}  // namespace objstore_test
