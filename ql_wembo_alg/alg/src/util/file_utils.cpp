/*
 * Reads, writes and tests files named by UTF-8 or wide text, and reports or releases memory. Each
 * path goes through wide_path before a stream or a size query sees it. The vector reader sizes its
 * buffer and then hands over to the raw-buffer reader, so the capacity check and the chunk loop
 * exist once. The two yes/no tests turn exceptions into false, while the byte readers let a failed
 * size query throw.
 */
#include "util/file_utils.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#ifdef __linux__
#include <malloc.h>
#endif

#include "common/Utf8Path.h"
#include "platform_win/Memory.h"

namespace {

constexpr std::uint64_t kChunk = 1048576;

std::filesystem::path wide_path(const std::wstring& path) {
  return ql::common::pathFromWide(path);
}

// A path holding a NUL names no file (the system would take the path up to
// it), and a folder opens as a stream whose first read throws.
bool names_no_file_to_read(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return true;
  std::error_code ec;
  // The error_code overload gives false for a missing path instead of throwing, so a missing file
  // is not rejected here and goes on to the stream.
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::wstring utf8_to_wstring(const std::string& utf8) {
  return ql::common::utf8ToWideStrict(utf8);
}

bool utf8_file_readable(const std::string& path) {
  try {
    std::ifstream in(wide_path(utf8_to_wstring(path)), std::ios::in | std::ios::binary);
    return in.good();
  } catch (const std::exception&) {
    return false;
  }
}

bool yaml_file_parses(const std::wstring& path) {
  try {
    const std::filesystem::path file = wide_path(path);
    if (names_no_file_to_read(file)) return false;
    std::ifstream in(file, std::ios::in | std::ios::binary);
    YAML::Load(in);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool read_file_bytes(char* buffer, std::uint64_t capacity, const std::wstring& path) {
  const std::filesystem::path p = wide_path(path);
  const std::uint64_t size = std::filesystem::file_size(p);  // throws for a missing file
  std::ifstream in(p, std::ios::in | std::ios::binary);
  if (!in.good())
    return false;
  // An empty file is accepted even with a null buffer, because the loop below then never touches
  // it.
  if (size > capacity || (size > 0 && buffer == nullptr))
    return false;
  std::uint64_t done = 0;
  while (done < size) {
    // A file of 2,500,000 bytes is read as 1,048,576, 1,048,576 and 402,848 bytes.
    const std::uint64_t part = std::min(kChunk, size - done);
    in.read(buffer + done, static_cast<std::streamsize>(part));
    if (static_cast<std::uint64_t>(in.gcount()) != part)
      return false;  // the file shrank while it was read
    done += part;
  }
  return true;
}

bool read_file_bytes(std::vector<char>& buffer, const std::wstring& path) {
  const std::uint64_t size = std::filesystem::file_size(wide_path(path));
  if (size > buffer.max_size())
    return false;
  buffer.resize(static_cast<std::size_t>(size));
  // The size is queried again inside this call. A file that grew since the resize exceeds the
  // capacity and gives false, so the vector is not overrun.
  return read_file_bytes(buffer.data(), buffer.size(), path);
}

bool write_file_bytes(const std::wstring& path, const char* bytes, std::uint64_t length) {
  if (length > 0 && bytes == nullptr)
    return false;
  std::ofstream out(wide_path(path), std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out.good())
    return false;
  std::uint64_t done = 0;
  while (done < length && out.good()) {
    const std::uint64_t part = std::min(kChunk, length - done);
    out.write(bytes + done, static_cast<std::streamsize>(part));
    done += part;
  }
  out.flush();
  // The state after the flush is kept apart from the state after close, since close can fail by
  // itself and sets the fail bit then.
  const bool written = out.good();
  out.close();
  return written && !out.fail();
}

void release_free_heap() {
#if defined(__linux__) && defined(__GLIBC__)
  malloc_trim(0);
#endif
}

std::uint64_t get_available_memory() {
  ql::platform::win::MEMORYSTATUSEX status;
  if (!ql::platform::win::GlobalMemoryStatusEx(&status))
    return 0;
  return status.ullAvailPhys;
}
