#pragma once
// Helpers of the container library's tests: a scratch folder with a non-ASCII
// name, whole-file reads and writes, and running command-line oracles.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <QString>

#include "common/Utf8Path.h"
#include "ql_test/RunCommand.h"

namespace qltest {

namespace fs = std::filesystem;

// A path as the Qt file classes take it.
inline QString qpath(const fs::path& p) { return QString::fromStdString(ql::common::pathToUtf8(p)); }

class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ql::common::pathFromUtf8("qldata_codec_测试_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& utf8) const { return path_ / ql::common::pathFromUtf8(utf8); }
  // Wide form of a path inside the folder, as the library's interface takes it.
  std::wstring w(const std::string& utf8) const { return ql::common::pathToWide(*this / utf8); }
  std::wstring w() const { return ql::common::pathToWide(path_); }

 private:
  fs::path path_;
};

inline void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const fs::path& p) {
  std::ifstream i(p, std::ios::binary);
  std::ostringstream s;
  s << i.rdbuf();
  return s.str();
}

inline std::string quote(const fs::path& p) {
  std::string s = ql::common::pathToUtf8(p), out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Standard output of a shell command line.
inline std::string run(const std::string& command) { return ql_test::runCommand({"/bin/sh", "-c", command}).out; }

// True when `cmp` finds both files identical.
inline bool cmpSame(const fs::path& a, const fs::path& b) {
  return std::system(("cmp -s " + quote(a) + " " + quote(b)).c_str()) == 0;
}

// Deterministic bytes of every value.
inline std::string patternBytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace qltest
