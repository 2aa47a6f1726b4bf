#pragma once
// The process-wide copy of the last started stitcher's call record.
#include "ins_media/StitchTypes.h"

namespace ins_media::detail {

void publishStitchCalls(const StitchCallRecord& record);

// Output files are written under a temporary name beside the target that
// keeps the target's extension (the video writer picks its container by it;
// ".mp4" when the target has none).
std::string temporaryOutputPath(const std::string& target);

}  // namespace ins_media::detail
