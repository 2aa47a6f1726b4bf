#pragma once
// Reading of a colouring task file into its record.
#include <string>

#include "ql_cloudtint/ColoringTask.h"

namespace cloudtint {

// Fills `task` from the YAML task file at `path`. False, with `task` left as it
// was, when the file cannot be opened, is not YAML, lacks one of the eight keys
// or holds a key whose value is not a scalar; other keys are ignored. Values
// are stored as read: "null" and empty texts are kept. Never throws a YAML or
// file error.
bool readColoringTask(std::wstring path, ColoringTask& task);

}  // namespace cloudtint
