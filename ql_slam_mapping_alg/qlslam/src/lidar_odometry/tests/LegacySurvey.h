// A legacy survey of the generator for the tests that run the legacy job on
// it: a walk of `seconds` (16 s is the shortest with room for a legacy
// survey's three marks), without the truth cloud.
#pragma once

#include <string>

#include "survey_synth/SurveyGenerator.h"

namespace qlslam_test {

inline bool generateLegacySurvey(const std::string& folder, double seconds, int threads,
                                 ql::survey::SurveyResult* result, std::string* why) {
  ql::survey::SurveyOptions o;
  o.output_dir = folder;
  o.legacy = true;
  o.duration_s = seconds;
  o.truth_spacing_m = 0.0;
  o.threads = threads;
  return ql::survey::generateSurvey(o, result, why);
}

}  // namespace qlslam_test
