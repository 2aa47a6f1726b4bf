/*
 * Deletes leftover data files directly inside one folder, sparing subfolders and the names to
 * keep. It returns 0 only when the folder cannot be opened; a file that cannot be removed is
 * skipped and still gives 1.
 */
#include "run/TemporarySweep.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/Utf8Path.h"

namespace ql::qlslam_mapper {

int sweepTemporaryFolder(const std::string& folder, const std::vector<std::string>& keep) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(ql::common::pathFromUtf8(folder), ec);
  if (ec) return 0;
  static const char* const kSwept[] = {".pcd", ".pcap", ".txt", ".csv", ".qldata"};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    const std::string name = it->path().filename().u8string();
    // Compares the whole file name, case included, so keep must hold bare names without a folder.
    if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    const bool swept =
        std::any_of(std::begin(kSwept), std::end(kSwept), [&](const char* s) { return name.find(s) != std::string::npos; });
    if (!swept) continue;
    std::error_code remove_ec;
    fs::remove(it->path(), remove_ec);
  }
  return 1;
}

}  // namespace ql::qlslam_mapper
