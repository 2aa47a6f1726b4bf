// The job entry of the SLAM post-processing library.
#pragma once

#include <string>

#include "wembo_refine_export.h"

// Runs one whole SLAM job on the caller's thread: reads the task file at
// task_path (UTF-8) and the parameter profile it names, runs the job's
// threads, joins all of them, reports exactly one end word through
// QLTransmissionManager::updateLogData ("insufficient memory", "cancel",
// "finish" or "failed"), scrambles the run log and the two result texts of
// the run's log folder and returns. Always returns 0; the outcome is the end
// word. One job per process at a time; it may be called again after it has
// returned. Never throws.
WEMBO_REFINE_EXPORT int startNewSlamMapping(std::string task_path);
