// Steps of the mapping loop that later stages of the pipeline fill. Each body
// keeps the loop's contract with the least work: scans are consumed, flags
// are cleared, nothing is added to the pose graph or written.
#include <string>
#include <utility>
#include <vector>

#include "run/MappingProcess.h"
#include "wembo_refine/Control_Point.h"

void MappingProcess::add_constraint_factors(const Eigen::Matrix4d& /*pose*/, ScanCloudPtr /*scan_world*/,
                                            int /*flag*/) {}

void MappingProcess::add_scan_to_map() {}

void MappingProcess::flush_loop_pairs() {}

void MappingProcess::add_gravity_factor(std::uint64_t /*frame_index*/, const std::deque<ImuSample>& /*imu_samples*/) {}

void MappingProcess::reconstruct_map() {
  pose_graph_dirty_flag = false;
  gnss_factor_added_flag = false;
}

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

void print_transform_list(MappingProcess& run, std::vector<MarkPoseConstraint>& corrections) {
  std::vector<MarkPoseConstraint>().swap(corrections);
  run.pose_graph_dirty_flag = true;
}
