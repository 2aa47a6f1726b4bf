// The mapping thread's wait for the first scan of the run.
#include <mutex>

#include <spdlog/spdlog.h>

#include "run/MappingProcess.h"
#include "wembo_refine/K7_data_wrapper.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/M4_data_wrapper.h"
#include "wembo_refine/mapping_run_state.h"

bool MappingProcess::source_has_ended_without_scans() const {
  switch (product_type.load()) {
    case 0:
      return k7_wrapper && k7_wrapper->finished.load(std::memory_order_acquire);
    case 1:
      return m2_wrapper && m2_wrapper->flag_all_valid_pcd_has_load_finish.load(std::memory_order_acquire);
    case 3:
      return m4_wrapper && (m4_wrapper->no_scan_will_come.load(std::memory_order_acquire) ||
                            m4_wrapper->flag_all_valid_pcd_has_load_finish.load(std::memory_order_acquire));
    default:
      return false;
  }
}

bool MappingProcess::wait_for_first_scan() {
  auto queue_empty = [this] {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    return lidar_scan_queue.empty();
  };
  const auto m2_imu_failed = [this] { return m2_wrapper && m2_wrapper->imu_failed.load(std::memory_order_acquire); };
  // The readers notify each scan they queue and their end.
  run_signal.wait_until([&] { return !queue_empty() || m2_imu_failed() || source_has_ended_without_scans(); });
  if (!queue_empty()) return true;
  // Too few IMU samples in the M2 file: that reader never feeds a scan.
  if (m2_imu_failed()) {
    m2_ok_flag.store(false);
    k7_ok_flag.store(false);
    raise_stop();
    return false;
  }
  // A reader announces its end only after its last scan is queued, so an
  // empty queue seen after the announcement stays empty.
  spdlog::info("the source of product type {} ended without a scan", product_type.load());
  switch (product_type.load()) {
    case 0: k7_ok_flag.store(false); break;
    case 1: m2_ok_flag.store(false); break;
    case 3: m4_ok_flag.store(false); break;
    default: break;
  }
  raise_stop();
  return false;
}
