#pragma once
// The checks of the labelled scene's options, shared by the library call and
// the command line (which refuses bad options before writing anything).
#include <string>

#include "survey_synth/LabelledScene.h"

namespace ql::survey::detail {

// False and *error when an option is out of its range.
bool checkLabelledOptions(const LabelledSceneOptions& options, std::string* error);

}  // namespace ql::survey::detail
