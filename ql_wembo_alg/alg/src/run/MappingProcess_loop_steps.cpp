// Steps of the mapping loop that later stages of the pipeline fill. Each body
// keeps the loop's contract with the least work: nothing is written.
#include <string>
#include <vector>

#include "run/MappingProcess.h"
#include "wembo_refine/Control_Point.h"

// Of the map output only the control-point correction is kept so far: its
// flag, transform (identity without a correction) and mark indices, which the
// result files use.
void MappingProcess::save_map() {
  std::vector<Eigen::Vector3f> points;
  std::vector<std::string> names;
  if (!control_point || !control_point->getMarksResult(points, names)) return;
  mark_usage_flag = control_point->getCorrection(mark_transform, mark_indices);
  if (!mark_usage_flag) mark_transform.setIdentity();
}

void MappingProcess::detect_head_tail_loop() {}
