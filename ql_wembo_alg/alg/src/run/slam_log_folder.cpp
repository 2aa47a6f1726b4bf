/*
 * Locates the root folder of the run logs, makes room in it by deleting its oldest entry, and
 * checks that a project name is a single path component.
 */
#include "run/slam_log_folder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "common/AppDataPath.h"
#include "common/Utf8Path.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeptLogEntries = 10;

}  // namespace

std::string slam_log_root() {
  return ql::common::productDataFolder().toStdString() + "/alg_log/slam_log/";
}

std::string prune_slam_logs() {
  const std::string root = slam_log_root();
  const fs::path root_path = ql::common::pathFromUtf8(root);
  fs::create_directories(root_path);

  struct Entry {
    fs::file_time_type time;
    fs::path path;
  };
  std::vector<Entry> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(root_path))
    entries.push_back({entry.last_write_time(), entry.path()});

  // One entry goes per call: 10 entries become 9, leaving room for a new one, while 12 become only
  // 11.
  if (entries.size() >= kKeptLogEntries) {
    const auto oldest = std::min_element(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      // Equal times are decided by path, so the choice does not depend on the order in which the
      // folder is listed.
      return a.time != b.time ? a.time < b.time : a.path < b.path;
    });
    std::error_code ec;
    fs::remove_all(oldest->path, ec);
    if (ec) spdlog::info("Failed to delete the history log");
  }
  return root;
}

bool is_log_folder_name(const std::string& project_name) {
  // "." and ".." contain no separator but would name the folder itself or its parent.
  if (project_name.empty() || project_name == "." || project_name == "..") return false;
  return project_name.find_first_of("/\\") == std::string::npos;
}
