#include "wembo_refine/mapping_run_state.h"

std::atomic<bool> interrupt_flag{false};
std::atomic<bool> mapping_finished_flag{false};
std::atomic<std::int64_t> euclidean_pass_counter{0};
std::atomic<double> lidar_base_time{0.0};
std::atomic<std::int32_t> reader_pause_after_scan_us{0};
std::deque<StillEvent> still_imu_events;
std::deque<ImuSample> imu_window;
