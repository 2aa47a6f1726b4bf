/*
 * Gives a test a scratch folder that lasts as long as its object, whole-file binary reads and
 * writes, and a byte-range check that runs dd and cmp through the shell.
 */
#pragma once
// Small helpers of the recording tests: temp folders, file bytes, shell oracles.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace test_support {

struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& tag = "t") {
    static int n = 0;
    // The process id separates test programs running at once, the counter the folders within one;
    // leftovers under a reused id are cleared next.
    path = std::filesystem::temp_directory_path() /
           ("ql_test_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string str() const { return path.string(); }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Returns the raw status of std::system, not the exit code: on Linux, exit 1 comes back as 256, so
// compare with 0 only.
inline int shell(const std::string& cmd) { return std::system(cmd.c_str()); }

// True when `file` equals bytes [skip, skip + count) of `source`, cut by dd
// and compared by cmp.
inline bool equalsDdCut(const std::string& file, const std::string& source, unsigned long long skip,
                        unsigned long long count, const std::string& scratch) {
  const std::string cut = scratch + "/ddcut.bin";
  // The iflag makes skip and count bytes rather than 1M blocks: skip 10, count 100 copies bytes 10
  // to 109. Paths may hold spaces but no single quote.
  const std::string dd = "dd if='" + source + "' of='" + cut + "' iflag=skip_bytes,count_bytes bs=1M skip=" +
                         std::to_string(skip) + " count=" + std::to_string(count) + " status=none";
  if (shell(dd) != 0) return false;
  const bool same = shell("cmp -s '" + cut + "' '" + file + "'") == 0;
  std::remove(cut.c_str());
  return same;
}

}  // namespace test_support
