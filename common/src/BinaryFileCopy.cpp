/*
 * Copies byte ranges and whole files in binary mode through a buffer that the caller supplies.
 * copyFileRange writes under a temporary name next to the target and renames it once the whole
 * range is written, while appendFileTo writes straight into its target. Paths arrive as UTF-8
 * strings and go through pathFromUtf8.
 */
#include "common/BinaryFileCopy.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/Utf8Path.h"

namespace ql::common {

namespace fs = std::filesystem;

bool fileReadable(const std::string& path) {
  std::ifstream in(pathFromUtf8(path), std::ios::binary);
  return static_cast<bool>(in);
}

// Opening at the end makes tellg report the size. A file that cannot be opened gives 0, just as an
// empty one does.
std::uint64_t fileByteCount(const std::string& path) {
  std::ifstream in(pathFromUtf8(path), std::ios::binary | std::ios::ate);
  if (!in) return 0;
  const auto end = in.tellg();
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

bool copyFileRange(const std::string& dst, const std::string& src, std::uint64_t start, std::uint64_t length,
                   char* buf, std::size_t buf_len) {
  const fs::path final_path = pathFromUtf8(dst);
  const fs::path temp_path = pathFromUtf8(dst + ".part");
  bool ok = false;
  if (buf != nullptr && buf_len > 0) {
    std::ifstream in(pathFromUtf8(src), std::ios::binary);
    std::ofstream out(temp_path, std::ios::binary | std::ios::trunc);
    if (in && out) {
      in.seekg(static_cast<std::streamoff>(start));
      std::uint64_t left = length;
      ok = static_cast<bool>(in);
      while (ok && left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf_len));
        in.read(buf, static_cast<std::streamsize>(n));
        // A range reaching past the end of the source fails here: 100 bytes wanted with 60 left is
        // an error, not a shorter copy.
        if (static_cast<std::size_t>(in.gcount()) != n) {
          ok = false;
          break;
        }
        out.write(buf, static_cast<std::streamsize>(n));
        ok = static_cast<bool>(out);
        left -= n;
      }
      out.flush();
      ok = ok && static_cast<bool>(out);
    }
  }
  // Both streams have gone out of scope, so the temporary file is closed before the rename.
  std::error_code ec;
  if (ok) {
    fs::rename(temp_path, final_path, ec);
    ok = !ec;
  }
  if (!ok) {
    fs::remove(temp_path, ec);
    std::printf("> copy of %" PRIu64 " bytes at %" PRIu64 " from %s to %s failed\n", length, start, src.c_str(),
                dst.c_str());
  }
  return ok;
}

bool appendFileTo(const std::string& dst, const std::string& src, bool truncate, char* buf, std::size_t buf_len) {
  if (buf == nullptr || buf_len == 0) return false;
  std::ofstream out(pathFromUtf8(dst), std::ios::binary | (truncate ? std::ios::trunc : std::ios::app));
  std::ifstream in(pathFromUtf8(src), std::ios::binary);
  if (!out || !in) return false;
  while (in) {
    in.read(buf, static_cast<std::streamsize>(buf_len));
    // The last read may set eof and fail, but gcount still tells how many bytes it delivered.
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    out.write(buf, got);
    if (!out) return false;
  }
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace ql::common
