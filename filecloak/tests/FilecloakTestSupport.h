#pragma once
// Runs the built filecloak program in a scratch folder, and the small file
// helpers its tests share.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ql_test/RunCommand.h"

namespace filecloak_test {

inline std::string programPath() {
  const char* bin = std::getenv("QLX_BIN_DIR");
  return std::string(bin ? bin : "bin") + "/filecloak";
}

// The program with `args`, started inside `dir`, standard input /dev/null.
inline ql_test::CommandResult runFilecloak(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  std::vector<std::string> argv{programPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return ql_test::runCommand(argv, dir);
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline int countLines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace filecloak_test
