#pragma once
// The tool's "generate" subcommand.
#include <iosfwd>
#include <string>
#include <vector>

#include "survey_synth/SurveyGenerator.h"
#include "ql_survey_synth_export.h"

namespace ql::survey {

// Arguments after the word "generate":
//   --out <folder> [--name <name>] [--model M2|M4|K7] [--lidar XT16|XT32|XT32_300]
//   [--preset rooms|street] [--seed <n>] [--mode handheld|backpack|vehicle]
//   [--duration <s>] [--moving] [--no-rtk] [--rtk-outage <t0>:<t1>]...
//   [--range-noise <m>] [--no-imu-noise] [--threads <n>] [--truth-spacing <m>]
//   [--keep-sections] [--epoch <s>]
// Fills *options; false and *error for an unknown word or a bad value.
QL_SURVEY_SYNTH_EXPORT bool parseGenerateArgs(const std::vector<std::string>& args, SurveyOptions* options,
                                              std::string* error);
// Generates and prints what was written as "key: value" lines; 0 on success,
// 2 on bad arguments, 1 when the generation fails. Never throws.
QL_SURVEY_SYNTH_EXPORT int runGenerateCommand(const std::vector<std::string>& args, std::ostream& out,
                                              std::ostream& err);

}  // namespace ql::survey
