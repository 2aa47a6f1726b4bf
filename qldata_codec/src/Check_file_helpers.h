#pragma once
// Small file queries shared by the calibration, status-key and alignment-input
// checks.
#include <filesystem>
#include <fstream>
#include <locale>
#include <system_error>

namespace ql::qldata_codec {

// Whether the path exists; "not found" is an answer, any other failure of the
// query throws a filesystem_error naming the operation "exists".
inline bool pathExistsOrThrow(const std::filesystem::path& path) {
  std::error_code ec;
  const bool found = std::filesystem::exists(path, ec);
  if (ec) throw std::filesystem::filesystem_error("exists", path, ec);
  return found;
}

// Reads the first whitespace-separated number of a text file, in the C number
// format whatever the process locale. False when the file cannot be opened or
// does not begin with a number; `value` is then unchanged.
inline bool readFirstNumber(const std::filesystem::path& path, double& value) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return false;
  std::ifstream in(path);
  if (!in.is_open()) return false;
  in.imbue(std::locale::classic());
  double read = 0.0;
  if (!(in >> read)) return false;
  value = read;
  return true;
}

}  // namespace ql::qldata_codec
