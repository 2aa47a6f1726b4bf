// Pieces of the job entry that stand on their own.
#pragma once

#include <cstdint>
#include <string>

#include "wembo_refine_export.h"

class MappingProcess;

// The end word of a job whose task was read, by priority: "insufficient
// memory", "cancel", "failed" when a result file could not be written,
// "finish" while the ok flag of the product type's model is still set (0 K7,
// 1 M2, 3 M4), else "failed".
WEMBO_REFINE_EXPORT const char* slam_end_word(const MappingProcess& run, std::int32_t product_type);

// Scrambles, in this order, log_dir + "lidar_frame_info.txt",
// "match_result.txt" and "wembo_refine_log.txt" in place; a missing file is
// skipped, an error is logged and the next file taken. Never throws.
WEMBO_REFINE_EXPORT void scramble_run_texts(const std::string& log_dir);
