// Process-wide state of the SLAM run (one job per process at a time), reset by
// MappingProcess::init_run_objects at the start and the end of a job. The
// flags are written and read by several threads, hence atomic; the still
// events and the IMU window belong to the mapping thread alone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "wembo_refine/ImuSample.h"
#include "wembo_refine_export.h"

// Set by the mapping thread's SIGINT handler; the mapping loop ends on it.
WEMBO_REFINE_EXPORT extern std::atomic<bool> interrupt_flag;
// Set by the mapping thread once its loop is over and the loop-closure
// hand-off is drained; the preview, loop-closure and dynamic-object threads end on it.
WEMBO_REFINE_EXPORT extern std::atomic<bool> mapping_finished_flag;
// Detection passes that reached the distance search stage, counted across
// runs in the process (never reset); the search runs on every
// euclidean_lc_process_filter-th of them.
WEMBO_REFINE_EXPORT extern std::atomic<std::int64_t> euclidean_pass_counter;
// Time origin of the run in whole seconds: 0 after the reset, set once by the
// reader of the active model when its first frame arrives.
WEMBO_REFINE_EXPORT extern std::atomic<double> lidar_base_time;
// Pause of the LiDAR readers after each scan they deliver, microseconds (0:
// none). Tests set it to run one recording under other thread timings; a
// run's results must not change with it.
WEMBO_REFINE_EXPORT extern std::atomic<std::int32_t> reader_pause_after_scan_us;

// The wake-up of the job's waits between threads. A thread that changes what
// another may be waiting for (a queue, an ended or finished flag, a stop)
// calls notify after releasing its own locks; a waiter names its condition
// and wakes as soon as it holds. The condition is evaluated under this
// object's lock and may take the run's other locks (this one first), so
// notify must not be called with one of those held. The bound of a wait
// covers what cannot notify: a flag set in a signal handler or by the host.
class WEMBO_REFINE_EXPORT RunSignal {
 public:
  void notify();
  // Waits until ready() holds or max has passed; returns ready().
  template <class Ready>
  bool wait_for(std::chrono::nanoseconds max, Ready ready) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, max, ready);
  }
  // Waits, without a bound, until ready() holds; ready() is tested again at
  // every notification and at least every kRunSignalBound.
  template <class Ready>
  void wait_until(Ready ready);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};
WEMBO_REFINE_EXPORT extern RunSignal run_signal;
// The longest a wait of the job sleeps without a notification: the time within
// which it sees a Ctrl-C or the host's cancel.
constexpr std::chrono::milliseconds kRunSignalBound{100};

template <class Ready>
void RunSignal::wait_until(Ready ready) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!changed_.wait_for(lock, kRunSignalBound, ready)) {
  }
}

// A period in which the device stood still: the frame (pose-graph vertex) at
// which it was detected and the IMU samples of the period, oldest first.
struct StillEvent {
  std::uint64_t frame_index = 0;
  std::deque<ImuSample> imu_samples;
};

// Still events in the order they were detected; read at the end of the run.
WEMBO_REFINE_EXPORT extern std::deque<StillEvent> still_imu_events;
// The most recent IMU samples taken by the filter pass, oldest first; holds
// at most kImuWindowSize samples.
constexpr std::size_t kImuWindowSize = 200;
WEMBO_REFINE_EXPORT extern std::deque<ImuSample> imu_window;
