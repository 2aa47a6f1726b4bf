#pragma once
// Byte-range copies between files through a caller's buffer, used by the
// recording split and pack code of both decoder builds.
#include <cstddef>
#include <cstdint>
#include <string>

namespace ql::common {

// True when the file (UTF-8 path) can be opened for reading.
bool fileReadable(const std::string& path);
// Size of the file in bytes; 0 when it cannot be opened.
std::uint64_t fileByteCount(const std::string& path);
// Copies [start, start + length) of src into dst. The bytes go to dst + ".part"
// which replaces dst only when every byte was read and written, so a failed
// copy never leaves a half file under dst's name. Prints one line on failure.
bool copyFileRange(const std::string& dst, const std::string& src, std::uint64_t start, std::uint64_t length,
                   char* buf, std::size_t buf_len);
// Writes all of src to dst, truncating dst first or appending to it.
bool appendFileTo(const std::string& dst, const std::string& src, bool truncate, char* buf, std::size_t buf_len);

}  // namespace ql::common
