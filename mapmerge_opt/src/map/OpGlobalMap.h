#pragma once
// The merge job's global map: one entry per lidar frame of all data sets (pose,
// time, cloud, data-set position, base time, pose before optimisation) and the
// list of key frames. i is a frame index, k a key number. Every operation is
// safe to call from several threads. Checked indices, and ranges or cloud
// indices beyond the stored data, throw std::out_of_range with nothing changed.
#include "mapmerge_opt/mapmerge_opt.h"

#include <Eigen/Core>

#include <cstdint>
#include <deque>

using Pose4d = Eigen::Matrix4d;
using PoseQueue = std::deque<Pose4d>;

class OpGlobalMap {
 public:
  virtual ~OpGlobalMap() = default;

  virtual std::uint64_t get_pose_num() = 0;
  virtual std::uint64_t get_key_num() = 0;
  virtual Pose4d get_pose_at(std::uint64_t i) = 0;
  virtual PoseQueue get_poses_range(std::uint64_t start, std::uint64_t count) = 0;
  virtual PoseQueue get_poses() = 0;
  virtual void add_pose(const Pose4d& pose) = 0;
  virtual void set_pose_at(std::uint64_t i, const Pose4d& pose) = 0;
  virtual void set_poses_from(std::uint64_t start, PoseQueue poses) = 0;
  virtual Pose4d get_key_pose_at(std::uint64_t k) = 0;
  virtual PoseQueue get_key_poses() = 0;
  virtual int get_key_index_at(std::uint64_t k) = 0;
  virtual void add_key_index(int frame) = 0;
  virtual void set_key_index_at(std::uint64_t k, int frame) = 0;
  virtual double get_time_at(std::uint64_t i) = 0;
  virtual double get_key_time_at(std::uint64_t k) = 0;
  virtual void add_time(double time) = 0;
  virtual void set_time_at(std::uint64_t i, double time) = 0;
  virtual std::deque<double> get_times() = 0;
  virtual MergeCloud get_cloud_at(std::uint64_t i) = 0;
  virtual MergeCloud get_key_cloud_at(std::uint64_t k) = 0;
  virtual void add_cloud(const MergeCloud& cloud) = 0;
  virtual void set_cloud_at(std::uint64_t i, const MergeCloud& cloud) = 0;
  virtual void clear_cloud_at(std::uint64_t i) = 0;
  virtual void add_empty_cloud() = 0;
  virtual int get_data_index_at(std::uint64_t i) = 0;
  virtual int get_key_data_index_at(std::uint64_t k) = 0;
  virtual void add_data_index(int data) = 0;
  // Smallest key whose frame belongs to data-set position d; 0 when none does.
  virtual std::uint64_t get_first_key_of_data(int d) = 0;
  // Largest such key; key count - 1 when none does.
  virtual std::uint64_t get_last_key_of_data(int d) = 0;
  virtual double get_base_time_at(std::uint64_t i) = 0;
  virtual double get_key_base_time_at(std::uint64_t k) = 0;
  virtual void add_base_time(double time) = 0;
  virtual void add_origin_pose(const Pose4d& pose) = 0;
  // Origin poses := a copy of the current poses.
  virtual void reset_origin_poses() = 0;
  virtual Pose4d get_origin_pose_at(std::uint64_t i) = 0;
  virtual Pose4d get_key_origin_pose_at(std::uint64_t k) = 0;
};
