#include "wembo_refine/mapping_run_state.h"

std::atomic<bool> interrupt_flag{false};
std::atomic<bool> mapping_finished_flag{false};
std::atomic<std::int64_t> euclidean_pass_counter{0};
std::atomic<double> lidar_base_time{0.0};
std::atomic<std::int32_t> reader_pause_after_scan_us{0};
RunSignal run_signal;
std::deque<StillEvent> still_imu_events;
std::deque<ImuSample> imu_window;

void RunSignal::notify() {
  // Taking the lock orders the change before a waiter's next test of its
  // condition: a waiter between its test and its sleep holds the lock.
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}
