#pragma once
// Pose optimisation over the merge's global map: observations accumulate in
// one pose graph of the whole merged trajectory; optimization() solves it and
// writes the corrected poses back into the global map.
#include "map/OpGlobalMap.h"

#include <cstdint>
#include <deque>

class OpPoseOptimization {
 public:
  virtual ~OpPoseOptimization() = default;

  // A loop edge between key frames index0 and index1; pose is key index1 seen
  // from key index0.
  virtual void add_loop_obs(std::uint64_t index0, std::uint64_t index1, const Pose4d& pose) = 0;
  // Every node; called once, before any other observation.
  virtual void add_all_pose_obs() = 0;
  // Mark and RTK times: absolute times in seconds, ascending.
  virtual void add_mark_obs(const int& data_index, const std::deque<double>& mark_times) = 0;
  virtual void add_rtk_obs(const int& data_index, const std::deque<double>& rtk_times) = 0;
  virtual void add_pin_obs(const int& data_index) = 0;
  // An edge from the last node of data set ref to the first node of data set
  // cur; pose is the latter seen from the former.
  virtual void add_breakpoint_obs(const int& ref, const int& cur, const Pose4d& pose) = 0;
  virtual void optimization() = 0;
};
