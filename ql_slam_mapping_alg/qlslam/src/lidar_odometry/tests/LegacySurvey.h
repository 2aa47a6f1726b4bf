// A legacy survey of the generator for the tests that run the legacy job on
// it: a walk of `seconds` (16 s is the shortest with room for a legacy
// survey's three marks), without the truth cloud, and the set-up that turns
// its recording into the frames the run reads.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>

#include "ql_fileworker/Qlslam_data_tool.h"
#include "survey_synth/SurveyGenerator.h"

namespace qlslam_test {

inline bool generateLegacySurvey(const std::string& folder, double seconds, int threads,
                                 ql::survey::SurveyResult* result, std::string* why) {
  // A run that limits OpenMP limits the generator too: the thread
  // sanitizer's runs take one thread, because libgomp's barriers are hidden
  // from it and every team of two or more would be reported.
  if (const char* limit = std::getenv("OMP_NUM_THREADS"))
    threads = std::min(threads, std::max(1, std::atoi(limit)));
  ql::survey::SurveyOptions o;
  o.output_dir = folder;
  o.legacy = true;
  o.duration_s = seconds;
  o.truth_spacing_m = 0.0;
  o.threads = threads;
  return ql::survey::generateSurvey(o, result, why);
}

// Decodes the survey's recording into its temporary folder and converts its
// LiDAR capture into the frame files there, as the job does before the
// mapping threads start. False when either step fails.
inline bool decodeLegacySurvey(const std::string& legacy_dir, const std::string& lines = "16") {
  const std::string temp = legacy_dir + "temp/";
  ql::fileworker::Qlslam_data_tool tool;
  if (!tool.decode("survey", temp, temp)) return false;
  tool.indexReset();
  tool.setPcdPath(temp);
  return tool.pcap2pcd(temp + "post_data.lidar.pcap", legacy_dir, temp + "correction.csv", lines) == 1;
}

}  // namespace qlslam_test
