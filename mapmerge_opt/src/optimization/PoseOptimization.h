#pragma once
// OpPoseOptimization on a PoseGraphCeres. Nodes are the key frames
// (pose_graph_use_key_frame, the default) or every frame; a node index is the
// key-frame index or the frame index. Odometry edges join consecutive nodes of
// one data set; the first node of each later data set starts unlinked.
//
// Fixed variances: loop and breakpoint edges 1e-6 (translation) and 1e-4
// (rotation), which the graph replaces by its own fixed weighting; marks 1e-6
// per axis; RTK and pin observations 0.15, 0.15, 0.25.
//
// In key-frame mode optimization() rewrites the frames between two key frames
// by a chain solve per span and moves the frames after the last key frame
// rigidly with it. A map without key frames is left unchanged.
#include "optimization/OpPoseOptimization.h"
#include "optimization/PoseGraphCeres.h"

class PoseOptimization : public OpPoseOptimization {
 public:
  explicit PoseOptimization(OpGlobalMap* global_map);
  ~PoseOptimization() override = default;

  void add_loop_obs(std::uint64_t index0, std::uint64_t index1, const Pose4d& pose) override;
  void add_all_pose_obs() override;
  void add_mark_obs(const int& data_index, const std::deque<double>& mark_times) override;
  void add_rtk_obs(const int& data_index, const std::deque<double>& rtk_times) override;
  void add_pin_obs(const int& data_index) override;
  void add_breakpoint_obs(const int& ref, const int& cur, const Pose4d& pose) override;
  void optimization() override;

  OpGlobalMap* global_map;
  // Set by the owner before the first call that adds nodes; not changed later.
  bool pose_graph_use_key_frame = true;
  PoseGraphCeres pose_graph;

 private:
  std::uint64_t node_num();
  Pose4d node_pose(std::uint64_t node);
  int node_data(std::uint64_t node);
  double node_time(std::uint64_t node);
  // The walk shared by marks and RTK: at most one time per node interval of
  // the data set, holding the node at its current position.
  void add_timed_pos_obs(int data_index, const std::deque<double>& times, const Eigen::Vector3d& variances,
                         bool rtk);
  void optimize_frames();
  void optimize_key_frames();
};
