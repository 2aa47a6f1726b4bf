#include "run/shared_progress_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include <spdlog/spdlog.h>

#include "common/ProductSettings.h"
#include "platform_win/SharedMemory.h"
#include "run/MappingProcess.h"
#include "run/qltransmissionmanager.h"
#include "wembo_refine/mapping_run_state.h"

namespace win = ql::platform::win;

std::string format_slam_status_text(std::int32_t percent, std::int32_t round) {
  return "5," + std::to_string(percent) + "," + std::to_string(round);
}

bool write_slam_status_text(const std::string& section_name, const std::string& text) {
  win::SharedMemoryView view =
      win::openOrCreateSharedMemory(section_name, std::max(kSlamStatusSectionSize, text.size() + 1));
  if (!view) return false;
  // Readers in other processes read without a lock and may see a text being
  // overwritten; the texts of a job differ only in their digits.
  std::memcpy(view.data, text.c_str(), text.size() + 1);
  win::closeSharedMemoryView(view);  // the section itself stays
  return true;
}

std::string slam_status_section_name() {
  return ql::common::productSetting(ql::common::settings::kSlamStatusSectionName);
}

void shared_progress_writer(MappingProcess* run) {
  shared_progress_writer(run, slam_status_section_name(), std::chrono::seconds(1));
}

void shared_progress_writer(MappingProcess* run, const std::string& section_name,
                            std::chrono::milliseconds period) {
  if (!run) return;
  try {
    for (;;) {
      const std::int32_t percent = run->progress_percent.load();
      std::string text = format_slam_status_text(percent, run->status_round_count);
      if (!run->stop_flag.load()) {
        const std::int32_t capped = std::min<std::int32_t>(percent, 99);
        text = format_slam_status_text(capped, run->status_round_count);
        QLTransmissionManager::instance()->updatePercentData(capped);
      } else {
        QLTransmissionManager::instance()->updatePercentData(100);
      }
      spdlog::info("percentage = {}", text);
      if (!write_slam_status_text(section_name, text))
        spdlog::warn("status section {} could not be written: {}", section_name, std::strerror(errno));
      spdlog::info("get = {}", text);
      ++run->status_round_count;
      run->last_percent_written = run->progress_percent.load();

      // The pause ends at once when the stop is raised, instead of up to a
      // whole period later; the text written last is the same either way.
      const auto until = std::chrono::steady_clock::now() + period;
      for (auto now = std::chrono::steady_clock::now(); now < until && !run->stop_flag.load();
           now = std::chrono::steady_clock::now())
        run_signal.wait_for(std::min<std::chrono::steady_clock::duration>(until - now, kRunSignalBound),
                            [run] { return run->stop_flag.load(); });
      if (run->stop_flag.load()) break;
    }
  } catch (const std::exception& e) {
    spdlog::error("shared_progress_writer failed: {}", e.what());
  } catch (...) {
    spdlog::error("shared_progress_writer failed with an unknown exception");
  }
}
