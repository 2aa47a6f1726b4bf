#pragma once
// Replaces a file's contents as a whole: the bytes go to a temporary file
// beside the target (path + suffix), which takes the target's name only once
// every byte is written, so a failed write never leaves a half file and the
// old contents stay as they were.
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace ql::common {

inline bool replaceFileContents(const std::filesystem::path& target, const std::string& bytes,
                                const char* temp_suffix = ".tmp", std::string* error = nullptr) {
  namespace fs = std::filesystem;
  fs::path temp = target;
  temp += temp_suffix;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      if (error) *error = "cannot create " + target.string();
      return false;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    out.close();  // a failing close counts as a failed write
    if (!out) {
      if (error) *error = "write error on " + target.string();
      std::error_code ec;
      fs::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    if (error) *error = "cannot rename to " + target.string() + ": " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace ql::common
