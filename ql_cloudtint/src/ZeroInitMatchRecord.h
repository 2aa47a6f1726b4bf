#pragma once
// Zeroing of a lens calibration record before it is filled or reused.
#include "ql_cloudtint/cameraIntrinsics.h"

namespace cloudtint {

// Sets every integer and every double of `record` to zero; returns `record`.
cameraIntrinsics& zero_init_match_record(cameraIntrinsics& record);

}  // namespace cloudtint
