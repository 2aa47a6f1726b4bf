// Process-wide state of the SLAM run (one job per process at a time), reset by
// MappingProcess::init_run_objects at the start and the end of a job. Written
// and read by several threads, hence atomic.
#pragma once

#include <atomic>

#include "wembo_refine_export.h"

// Set by the mapping thread's SIGINT handler; the mapping loop ends on it.
WEMBO_REFINE_EXPORT extern std::atomic<bool> interrupt_flag;
// Set by the mapping thread once its loop is over and the loop-closure
// hand-off is drained; the preview, loop-closure and dynamic-object threads end on it.
WEMBO_REFINE_EXPORT extern std::atomic<bool> mapping_finished_flag;
// Time origin of the run in whole seconds: 0 after the reset, set once by the
// reader of the active model when its first frame arrives.
WEMBO_REFINE_EXPORT extern std::atomic<double> lidar_base_time;
