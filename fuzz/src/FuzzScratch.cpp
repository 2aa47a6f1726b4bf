/*
 * Creates a uniquely named folder for each object, builds paths below it and deletes the whole
 * tree at the end. If creation fails, the stored path stays empty, ok() returns false and the
 * destructor removes nothing.
 */
#include "FuzzScratch.h"

#include <stdlib.h>

#include <fstream>
#include <system_error>

namespace ql_fuzz {

Scratch::Scratch() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "ql_fuzz_XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so `pattern` holds the real folder name only
  // once the call succeeds.
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

Scratch::~Scratch() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string Scratch::utf8(const std::string& name) const { return file(name).string(); }

std::wstring Scratch::wide(const std::string& name) const { return file(name).wstring(); }

std::wstring Scratch::folder(const std::string& name) const {
  std::error_code ec;
  std::filesystem::create_directories(file(name), ec);
  // Joining an empty name adds the closing separator: `x` becomes `x/`.
  return (file(name) / "").wstring();
}

bool Scratch::write(const std::string& name, const std::uint8_t* data, std::size_t size) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing first flushes the buffer, so a late write error still shows in the result.
  out.close();
  return static_cast<bool>(out);
}

bool Scratch::write(const std::string& name, const std::string& bytes) const {
  return write(name, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace ql_fuzz
