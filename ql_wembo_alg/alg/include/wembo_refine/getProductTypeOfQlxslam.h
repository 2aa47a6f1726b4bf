#pragma once
// Which scanner model recorded a recording, asked by the host before it writes
// a SLAM task with the matching product type.
#include <cstdint>
#include <filesystem>

#include "wembo_refine_export.h"

// Returns the model code of the recording: 1 M2, 3 M4, 2 K9 (from the
// device-data container's slam-status part), or for an older single-file
// recording 1 (M2) or 0 (K7) from its first four bytes. Negative codes:
//   -1 no recording, -2 empty recording, -3 no work folder, -4 work folder is
//   not a folder, -5 work folder not empty, -6 container without a slam-status
//   part, -7 unknown product type text, -8 status part not YAML, without
//   `product_type` or with a `product_type` that is not a single value.
// The slam-status part is extracted into work_folder as "slam_status.yaml"
// and removed after reading; after a parse error it stays there.
// Throws std::filesystem::filesystem_error (operation "file_size", "status"
// or "is_empty") on a file-system error other than "not found" while looking
// at the recording or the work folder. Writes no log line of its own.
WEMBO_REFINE_EXPORT std::int32_t getProductTypeOfQlxslam(std::filesystem::path recording,
                                                         std::filesystem::path work_folder);
