/*
 * Declares a thread-safe store of map frames that can be addressed by frame number or by key
 * number. Key calls go through the key list to a frame number and from there into the same lists
 * that the frame calls use. Locks last for a single call, so a size read earlier may be out of
 * date by the next call, and a read followed by a write is not one atomic step.
 */
#pragma once
// The global map store: seven stores, each behind its own mutex, so readers
// of poses never wait for cloud file I/O. Operations that read a key index and
// then a frame-indexed store hold both locks together (std::lock).
#include "map/FrameCloudCache.h"
#include "map/OpGlobalMap.h"

#include <mutex>
#include <vector>

class GlobalMapCached : public OpGlobalMap {
 public:
  GlobalMapCached(std::uint64_t capacity, const std::wstring& folder);
  ~GlobalMapCached() override = default;

  std::uint64_t get_pose_num() override;
  std::uint64_t get_key_num() override;
  Pose4d get_pose_at(std::uint64_t i) override;
  PoseQueue get_poses_range(std::uint64_t start, std::uint64_t count) override;
  PoseQueue get_poses() override;
  void add_pose(const Pose4d& pose) override;
  void set_pose_at(std::uint64_t i, const Pose4d& pose) override;
  void set_poses_from(std::uint64_t start, PoseQueue poses) override;
  Pose4d get_key_pose_at(std::uint64_t k) override;
  PoseQueue get_key_poses() override;
  int get_key_index_at(std::uint64_t k) override;
  void add_key_index(int frame) override;
  void set_key_index_at(std::uint64_t k, int frame) override;
  double get_time_at(std::uint64_t i) override;
  double get_key_time_at(std::uint64_t k) override;
  void add_time(double time) override;
  void set_time_at(std::uint64_t i, double time) override;
  std::deque<double> get_times() override;
  MergeCloud get_cloud_at(std::uint64_t i) override;
  MergeCloud get_key_cloud_at(std::uint64_t k) override;
  void add_cloud(const MergeCloud& cloud) override;
  void set_cloud_at(std::uint64_t i, const MergeCloud& cloud) override;
  void clear_cloud_at(std::uint64_t i) override;
  void add_empty_cloud() override;
  int get_data_index_at(std::uint64_t i) override;
  int get_key_data_index_at(std::uint64_t k) override;
  void add_data_index(int data) override;
  std::uint64_t get_first_key_of_data(int d) override;
  std::uint64_t get_last_key_of_data(int d) override;
  double get_base_time_at(std::uint64_t i) override;
  double get_key_base_time_at(std::uint64_t k) override;
  void add_base_time(double time) override;
  void add_origin_pose(const Pose4d& pose) override;
  void reset_origin_poses() override;
  Pose4d get_origin_pose_at(std::uint64_t i) override;
  Pose4d get_key_origin_pose_at(std::uint64_t k) override;

 private:
  // Frame index of key k; the key-index lock must be held.
  std::uint64_t frame_of_key(std::uint64_t k) const;

  PoseQueue m_poses;
  std::mutex m_poses_mutex;
  // Position k holds the frame number of key k; entries are signed and are not checked against the
  // other stores when added.
  std::deque<int> m_key_indices;
  std::mutex m_keys_mutex;
  std::deque<double> m_times;
  std::mutex m_times_mutex;
  // The cache has a mutex of its own; the one below is taken first and lets a key lookup and a
  // cloud access share one locked step.
  FrameCloudCache m_clouds;
  std::mutex m_clouds_mutex;
  std::vector<int> m_data_indices;
  std::mutex m_data_mutex;
  std::vector<double> m_base_times;
  std::mutex m_base_times_mutex;
  // Filled one by one or copied whole from m_poses; later changes to m_poses do not reach it until
  // the next reset.
  PoseQueue m_origin_poses;
  std::mutex m_origin_mutex;
};
