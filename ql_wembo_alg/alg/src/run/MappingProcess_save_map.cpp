// Map saving: the output stage of a SLAM job.
#include <string>
#include <vector>

#include "run/MappingProcess.h"
#include "wembo_refine/Control_Point.h"

void MappingProcess::save_map() {
  std::vector<Eigen::Vector3f> points;
  std::vector<std::string> names;
  if (!control_point || !control_point->getMarksResult(points, names)) return;
  mark_usage_flag = control_point->getCorrection(mark_transform, mark_indices);
  if (!mark_usage_flag) mark_transform.setIdentity();
}
