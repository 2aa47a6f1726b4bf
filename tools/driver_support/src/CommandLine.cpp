/*
 * Small helpers around a driver's job: the help and usage answers, files found beside the running
 * program, and output folders with their sizes as text. Filesystem calls take an error_code, so a
 * missing file or folder comes back as an empty path, a zero or a message.
 */
#include "driver_support/CommandLine.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>

namespace ql::driver {

namespace fs = std::filesystem;

bool helpAsked(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "-h" || a == "--help") return true;
  return false;
}

int usageError(std::ostream& err, const std::string& program, const std::string& error, const std::string& usage) {
  err << program << ": " << error << "\n"
      << usage << std::flush;
  return kUsageExit;
}

fs::path programFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

fs::path shareFile(const fs::path& relative) {
  const fs::path folder = programFolder();
  if (folder.empty()) return {};
  const fs::path file = folder / "share" / relative;
  std::error_code ec;
  return fs::is_regular_file(file, ec) ? file : fs::path();
}

std::uintmax_t folderSize(const fs::path& folder) {
  std::uintmax_t total = 0;
  std::error_code ec;
  // A failed open or step ends the walk, and what was added up to then is returned; an absent
  // folder gives 0.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    // is_regular_file follows links, so the second test is what keeps a linked file from being
    // counted.
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) total += it->file_size(ignored);
  }
  return total;
}

std::string sizeText(std::uintmax_t bytes) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Stops at the last unit, so 5e15 bytes read "5000 TB". 1234 becomes 1.234 and prints as "1.2
  // kB"; 75000000 prints as "75 MB".
  while (value >= 1000.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%ju B", bytes);
  else
    std::snprintf(text, sizeof text, value < 10.0 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

bool makeNumberedFolder(const std::filesystem::path& out, const std::string& name, std::filesystem::path& dir,
                        std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) {
    error = "cannot create " + out.u8string() + ": " + ec.message();
    return false;
  }
  // Creating the folder is itself the test for a free number, so two drivers started together
  // cannot get the same one. With name-1 and name-2 present, dir ends as name-3.
  for (int n = 1;; ++n) {
    dir = out / fs::u8path(name + "-" + std::to_string(n));
    // create_directory reports false for an existing folder.
    if (fs::create_directory(dir, ec)) return true;
    if (ec) {
      error = "cannot create " + dir.u8string() + ": " + ec.message();
      return false;
    }
  }
}

std::string outputPathText(const std::filesystem::path& path) {
  std::error_code ec;
  return path.u8string() + (std::filesystem::is_regular_file(path, ec) ? "" : "  (missing)");
}

}  // namespace ql::driver
