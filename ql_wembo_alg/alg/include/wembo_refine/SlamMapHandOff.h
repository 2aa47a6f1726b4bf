// A job run exactly as startNewSlamMapping runs it, whose map saving hands
// what it would save to the caller instead of writing the map: for tools and
// tests that judge a run's trajectory against a reference.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

#include "wembo_refine_export.h"

// The run as map saving sees it, one entry per frame (pose-graph vertex).
struct SlamMapHandOff {
  using PoseList = std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>>;
  PoseList poses;                      // optimised body (IMU) poses, map frame
  PoseList lidar_poses;                // the same as LiDAR poses
  std::vector<double> key_pose_times;  // seconds since lidar_base_time
  std::vector<std::int32_t> key_frame_indices;
  double lidar_base_time = 0.0;         // whole seconds, recording clock
  std::uint64_t map_cell_count = 0;     // map cells written by the mapping loop
  std::uint64_t result_line_count = 0;  // lines of the run's match_result.txt
};

// Runs the job of task_path (UTF-8) like startNewSlamMapping (threads, end
// word, log scramble), except that map saving calls save_map with the run's
// state and writes nothing. Always returns 0; never throws (an exception of
// save_map counts as a failed map saving).
WEMBO_REFINE_EXPORT int startNewSlamMappingHandingOffMap(std::string task_path,
                                                         std::function<void(const SlamMapHandOff&)> save_map);
