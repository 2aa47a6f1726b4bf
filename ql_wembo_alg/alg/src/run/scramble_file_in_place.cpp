/*
 * Reads a whole file into memory, XORs it with the two-byte key and puts the result in place by
 * renaming a finished temporary file. Paths go from UTF-8 to wide text to a filesystem path,
 * because the byte helpers take wide names and the filesystem calls take paths.
 */
#include "run/scramble_file_in_place.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "common/ProductSettings.h"
#include "common/Utf8Path.h"
#include "util/file_utils.h"

namespace fs = std::filesystem;

namespace {

// A UTF-8 name beside target that no other scramble of this process uses at the same time.
std::string temporary_beside(const std::string& target) {
  // The process id separates processes and the counter separates calls: for "a.txt" in process 12
  // the first name is "a.txt.scramble-12-0.tmp". Staying in the target's folder lets a plain
  // rename finish the job.
  static std::atomic<unsigned> counter{0};
  return target + ".scramble-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
}

}  // namespace

bool scramble_file_in_place(const std::string& destination, const std::string& source) {
  std::wstring source_wide;
  std::wstring destination_wide;
  try {
    source_wide = utf8_to_wstring(source);
    destination_wide = utf8_to_wstring(destination);
  } catch (const std::range_error&) {
    return false;  // a path that is not UTF-8 names no file
  }
  const fs::path source_path = ql::common::pathFromWide(source_wide);
  const fs::path destination_path = ql::common::pathFromWide(destination_wide);

  std::error_code ec;
  // A missing file gives false with ec clear, so a set ec means that the check itself failed.
  const bool exists = fs::exists(source_path, ec);
  if (ec) throw fs::filesystem_error("exists", source_path, ec);
  if (!exists) return false;
  const std::uintmax_t size = fs::file_size(source_path, ec);
  if (ec) throw fs::filesystem_error("file_size", source_path, ec);

  std::vector<char> bytes(static_cast<std::size_t>(size));
  if (!read_file_bytes(bytes.data(), bytes.size(), source_wide)) return false;

  const auto key = ql::common::scrambleKeyBytes();
  const char k[2] = {static_cast<char>(key[0]), static_cast<char>(key[1])};
  // XOR undoes itself: 0x41 with key byte 0x0F gives 0x4E, and 0x4E with 0x0F gives 0x41 again.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ k[i & 1]);

  const std::wstring temporary_wide = utf8_to_wstring(temporary_beside(destination));
  const fs::path temporary = ql::common::pathFromWide(temporary_wide);
  if (!write_file_bytes(temporary_wide, bytes.data(), bytes.size())) {
    // Clears away a partly written file; the result is false whether or not this succeeds.
    fs::remove(temporary, ec);
    return false;
  }
  fs::rename(temporary, destination_path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  }
  return true;
}
