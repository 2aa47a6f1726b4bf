#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>

#include <spdlog/spdlog.h>

#include "common/Utf8Path.h"
#include "run/MappingProcess.h"
#include "wembo_refine/mapping_run_state.h"

namespace fs = std::filesystem;

namespace {

// The entry `name` (stored with either separator) names inside the temp
// folder, or an empty path when the name must not be deleted: an empty name,
// an absolute one, one with a ".." part, one that names the folder itself,
// or one whose parent folders lead out of it through a link. The last part
// itself is not followed, so a link is removed, never its target.
fs::path entry_inside_temp(const std::string& temp_path, const std::string& name, std::string& why) {
  if (temp_path.empty()) {
    why = "the run has no temp folder";
    return {};
  }
  const fs::path rel = ql::common::pathFromUtf8(name);
  if (name.empty() || rel.empty()) {
    why = "empty name";
    return {};
  }
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) {
    why = "absolute name";
    return {};
  }
  for (const auto& part : rel)
    if (part == "..") {
      why = "name leaves the temp folder";
      return {};
    }
  fs::path normal = rel.lexically_normal();
  if (!normal.empty() && normal.filename().empty()) normal = normal.parent_path();  // "sub/" names sub
  if (normal.empty() || normal == "." || normal.filename() == ".") {
    why = "name is the temp folder";
    return {};
  }
  const fs::path root = fs::weakly_canonical(ql::common::pathFromUtf8(temp_path));
  const fs::path entry = root / normal;
  const fs::path parent = fs::weakly_canonical(entry.parent_path());
  const fs::path up = parent.lexically_relative(root);
  if (up.empty() || *up.begin() == "..") {
    why = "name leads out of the temp folder";
    return {};
  }
  return parent / entry.filename();
}

}  // namespace

bool MappingProcess::delete_next_pcd() {
  std::string name;
  if (!delete_pcd_queue.try_pop(name)) return false;
  run_signal.notify();  // a producer may wait for the free slot
  try {
    std::string why;
    const fs::path entry = entry_inside_temp(project_temp_path, name, why);
    if (entry.empty()) {
      spdlog::info("Failed to delete a single-frame pcd");
      spdlog::info("refused to delete \"{}\": {}", name, why);
      return true;
    }
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(entry, ec);
    if (!fs::exists(st)) {
      // Already gone is the expected case for many names; only a failed
      // status query is a failure.
      if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("status", entry, ec);
      return true;
    }
    fs::remove_all(entry);  // throws on failure
  } catch (const std::exception& e) {
    spdlog::info("Failed to delete a single-frame pcd");
    spdlog::info("{}: {}", name, e.what());
  } catch (...) {
    spdlog::info("Failed to delete a single-frame pcd");
  }
  return true;
}

void MappingProcess::delete_pcd_thread(MappingProcess* run) { delete_pcd_thread(run, kRunSignalBound); }

void MappingProcess::delete_pcd_thread(MappingProcess* run, std::chrono::milliseconds idle_wait) {
  if (!run) return;
  try {
    while (!run->stop_flag.load()) {
      // The producer notifies each name it queues, and a stop.
      if (!run->delete_next_pcd())
        run_signal.wait_for(idle_wait, [run] { return !run->delete_pcd_queue.empty() || run->stop_flag.load(); });
    }
  } catch (const std::exception& e) {
    spdlog::error("delete_pcd_thread failed: {}", e.what());
  } catch (...) {
    spdlog::error("delete_pcd_thread failed with an unknown exception");
  }
  run->pcd_cleanup_ended.store(true);
  run_signal.notify();
}

bool MappingProcess::queue_pcd_delete(const std::string& name, std::chrono::milliseconds max_wait) {
  const auto deadline = std::chrono::steady_clock::now() + max_wait;
  for (;;) {
    if (delete_pcd_queue.try_push(name)) {
      run_signal.notify();
      return true;
    }
    // A stopped consumer never frees a slot: waiting on would hang map saving.
    if (pcd_cleanup_ended.load() || stop_flag.load()) {
      spdlog::info("pcd clean-up has stopped; {} stays", name);
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      spdlog::info("pcd clean-up queue stayed full; {} stays", name);
      return false;
    }
    // The clean-up thread notifies each slot it frees and its end.
    run_signal.wait_for(std::min<std::chrono::steady_clock::duration>(deadline - now, kRunSignalBound), [this] {
      return delete_pcd_queue.size() + 1 < delete_pcd_queue.capacity() || pcd_cleanup_ended.load() || stop_flag.load();
    });
  }
}
