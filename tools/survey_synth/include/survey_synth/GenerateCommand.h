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
//   [--duration <s>] [--speed <factor>] [--pitch <deg>] [--moving] [--no-rtk] [--rtk-outage <t0>:<t1>]...
//   [--range-noise <m>] [--no-imu-noise] [--imu-rate <hz>] [--motor-start <deg>]
//   [--threads <n>] [--truth-spacing <m>] [--keep-sections] [--epoch <s>]
//   [--rtk-rate <hz>] [--legacy]
// --speed multiplies the mode's cruise speed (0.1 to 5); --imu-rate is 50 to
// 1000 Hz; --motor-start is the motor angle at time 0, [0, 360) degrees;
// --pitch tips the device forward by that many degrees (-60 to 60).
// --rtk-rate is 0.1 to 100 Hz (default 10 Hz in a legacy survey, 1 Hz
// otherwise); --legacy writes the legacy survey, for --model M2 with --lidar
// XT16 or XT32 only (any other model or head is a bad argument).
// Fills *options; false and *error for an unknown word or a bad value.
QL_SURVEY_SYNTH_EXPORT bool parseGenerateArgs(const std::vector<std::string>& args, SurveyOptions* options,
                                              std::string* error);
// Generates and prints what was written as "key: value" lines; 0 on success,
// 2 on bad arguments, 1 when the generation fails. Never throws.
QL_SURVEY_SYNTH_EXPORT int runGenerateCommand(const std::vector<std::string>& args, std::ostream& out,
                                              std::ostream& err);

}  // namespace ql::survey
