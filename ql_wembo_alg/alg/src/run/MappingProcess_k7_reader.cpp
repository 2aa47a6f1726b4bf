// The reader thread of a K7 run: the K7 wrapper's capture reading into the
// run's sensor queues.
#include <exception>

#include <spdlog/spdlog.h>

#include "run/MappingProcess.h"
#include "wembo_refine/Control_Point.h"
#include "wembo_refine/K7_data_wrapper.h"

namespace {

constexpr int kK7ModelCode = 2;

}  // namespace

void MappingProcess::k7_reader_thread(MappingProcess* run) {
  if (!run) return;
  try {
    run->progress_percent.store(2);
    if (run->control_point) run->control_point->setProductType(kK7ModelCode);
    if (!run->k7_wrapper) {
      spdlog::info("k7_reader_thread: the run has no K7 reader");
      return;
    }
    run->k7_wrapper->read_pcap_lidar_data(run->lidar_scan_queue, run->scan_time_queue, run->imu_queue,
                                          run->buffer_mutex, run->progress_percent, run->last_lidar_time,
                                          run->last_imu_time);
  } catch (const std::exception& e) {
    spdlog::info("k7_reader_thread stopped: {}", e.what());
  } catch (...) {
    spdlog::info("k7_reader_thread stopped");
  }
  // Whatever happened above, the mapping loop must not wait for this reader.
  if (run->k7_wrapper) run->k7_wrapper->finished.store(true, std::memory_order_release);
}
