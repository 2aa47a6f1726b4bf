// Steps of the mapping loop that later stages of the pipeline fill. Each body
// keeps the loop's contract with the least work: scans are consumed, flags
// are cleared, nothing is added to the pose graph or written.
#include <utility>

#include "run/MappingProcess.h"

void MappingProcess::add_constraint_factors(const Eigen::Matrix4d& /*pose*/, ScanCloudPtr /*scan_world*/,
                                            int /*flag*/) {}

void MappingProcess::add_scan_to_map() {}

void MappingProcess::flush_loop_pairs() {}

void MappingProcess::add_gravity_factor(std::uint64_t /*frame_index*/, const std::deque<ImuSample>& /*imu_samples*/) {}

void MappingProcess::reconstruct_map() {
  pose_graph_dirty_flag = false;
  gnss_factor_added_flag = false;
}

void MappingProcess::save_map() {}

void MappingProcess::detect_head_tail_loop() {}

void print_transform_list(MappingProcess& run, std::vector<MarkPoseConstraint>& corrections) {
  std::vector<MarkPoseConstraint>().swap(corrections);
  run.pose_graph_dirty_flag = true;
}
