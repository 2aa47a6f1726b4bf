// Fuzz entry of the survey tool's readers of results and truth: the pose
// text, the transform text, the cloud readers (PCD, LAS, text) and the
// trajectory table of a container, followed by the trajectory metrics the
// tool computes from what they read.
#include <string>

#include "FuzzScratch.h"
#include "ql_fuzz/FuzzTargets.h"
#include "survey_synth/Metrics.h"
#include "survey_synth/ResultsGenerator.h"
#include "survey_synth/Truth.h"

namespace ql_fuzz {

int survey_truth(const std::uint8_t* data, std::size_t size) {
  Scratch s;
  if (!s.ok()) return 0;
  for (const char* name : {"poses.txt", "transform.txt", "cloud.pcd", "cloud.las", "cloud.xyz", "result.qldata"})
    if (!s.write(name, data, size)) return 0;
  std::string error;
  const auto poses = ql::survey::readPoses(s.file("poses.txt"), &error);
  if (poses) {
    ql::survey::absoluteTrajectoryError(*poses, *poses);
    ql::survey::relativeError(*poses, *poses, 1.0);
  }
  ql::survey::readTransformText(s.file("transform.txt"), &error);
  for (const char* name : {"cloud.pcd", "cloud.las", "cloud.xyz"}) ql::survey::readCloudPoints(s.file(name), &error);
  // The container form of a result; its decoding folder goes below TMPDIR,
  // which is the scratch folder's parent: it must be gone afterwards.
  const auto table = ql::survey::readPoses(s.file("result.qldata"), &error);
  if (table) ql::survey::absoluteTrajectoryError(*table, *table);
  return 0;
}

}  // namespace ql_fuzz
