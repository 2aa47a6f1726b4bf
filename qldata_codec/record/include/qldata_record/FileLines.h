#pragma once
// Lines of a file read in blocks through one buffer: a part file of any size
// is never held whole.
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace ql::qldata_record {

// Bytes read at a time; a longer line grows the buffer to hold it.
inline constexpr std::size_t kLineBlockBytes = 1 << 20;

// Calls visit(begin, end) for each line of the file, split at line feeds,
// without its LF and without one CR before it; a file that ends with a LF has
// no empty last line. False when the file cannot be opened.
template <class Visit>
bool forEachFileLine(const std::filesystem::path& path, Visit visit) {
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in.is_open()) return false;
  std::size_t capacity = kLineBlockBytes;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  const auto deliver = [&](const char* begin, const char* end) {
    if (end != begin && end[-1] == '\r') --end;
    visit(begin, end);
  };
  std::size_t kept = 0;  // an unfinished line at the front of the buffer
  for (;;) {
    if (kept == capacity) {
      std::unique_ptr<char[]> wider(new char[capacity * 2]);
      std::memcpy(wider.get(), buffer.get(), kept);
      buffer = std::move(wider);
      capacity *= 2;
    }
    in.read(buffer.get() + kept, static_cast<std::streamsize>(capacity - kept));
    const auto got = static_cast<std::size_t>(in.gcount());
    const char* p = buffer.get();
    const char* const end = p + kept + got;
    if (got == 0) {
      if (kept > 0) deliver(p, end);
      return true;
    }
    while (const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) {
      deliver(p, lf);
      p = lf + 1;
    }
    kept = static_cast<std::size_t>(end - p);
    std::memmove(buffer.get(), p, kept);
  }
}

}  // namespace ql::qldata_record
