#pragma once
// The process-wide copy of the last started stitcher's call record.
#include <string>
#include <utility>

#include "ins_media/StitchTypes.h"

namespace ins_media::detail {

// A stitcher's record: each setter notes its call and stores its value.
struct Recorder {
  StitchCallRecord record;
  template <class Field, class Value>
  void set(const char* call, Field StitchCallRecord::*field, Value&& value) {
    record.calls.emplace_back(call);
    record.*field = std::forward<Value>(value);
  }
  void note(const char* call) { record.calls.emplace_back(call); }
};

void publishStitchCalls(const StitchCallRecord& record);

// Output files are written under a temporary name beside the target that
// keeps the target's extension (the video writer picks its container by it;
// ".mp4" when the target has none).
std::string temporaryOutputPath(const std::string& target);

}  // namespace ins_media::detail
