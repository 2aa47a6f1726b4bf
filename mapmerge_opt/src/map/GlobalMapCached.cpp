/*
 * Serves the map's per-frame data from separate lists, plus a list that gives the frame number of
 * each key. A call by frame locks one store and indexes it; a call by key locks the key list and
 * the store together, turns the key into a frame and then indexes. Getters return copies, so later
 * writes cannot change what a caller holds. Each add call appends to a single list, so callers
 * must append in the same order everywhere for one frame number to mean the same frame in all of
 * them.
 */
#include "map/GlobalMapCached.h"

#include <stdexcept>
#include <string>

namespace {

using Lock = std::lock_guard<std::mutex>;
using Lock2 = std::scoped_lock<std::mutex, std::mutex>;  // std::lock: deadlock-free

// Compares count with the room left after start, because start + count could wrap around. With
// size 10, start 8 and count 3 throws since only 2 remain, while start 10 with count 0 passes.
void checkRange(std::uint64_t start, std::uint64_t count, std::uint64_t size, const char* what) {
  if (start > size || count > size - start)
    throw std::out_of_range(std::string(what) + ": frames " + std::to_string(start) + " + " +
                            std::to_string(count) + " beyond " + std::to_string(size));
}

}  // namespace

GlobalMapCached::GlobalMapCached(std::uint64_t capacity, const std::wstring& folder) : m_clouds(capacity, folder) {}

// Takes no lock itself: callers already hold the key mutex, and a std::mutex must not be locked
// twice by one thread. A negative frame becomes the largest 64-bit value, so the store's own range
// check throws.
std::uint64_t GlobalMapCached::frame_of_key(std::uint64_t k) const {
  const int frame = m_key_indices.at(k);
  // A negative frame index is out of every store's range.
  return frame < 0 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(frame);
}

std::uint64_t GlobalMapCached::get_pose_num() {
  Lock lock(m_poses_mutex);
  return m_poses.size();
}

std::uint64_t GlobalMapCached::get_key_num() {
  Lock lock(m_keys_mutex);
  return m_key_indices.size();
}

Pose4d GlobalMapCached::get_pose_at(std::uint64_t i) {
  Lock lock(m_poses_mutex);
  return m_poses.at(i);
}

PoseQueue GlobalMapCached::get_poses_range(std::uint64_t start, std::uint64_t count) {
  Lock lock(m_poses_mutex);
  checkRange(start, count, m_poses.size(), "get_poses_range");
  return PoseQueue(m_poses.begin() + static_cast<std::ptrdiff_t>(start),
                   m_poses.begin() + static_cast<std::ptrdiff_t>(start + count));
}

PoseQueue GlobalMapCached::get_poses() {
  Lock lock(m_poses_mutex);
  return m_poses;
}

void GlobalMapCached::add_pose(const Pose4d& pose) {
  Lock lock(m_poses_mutex);
  m_poses.push_back(pose);
}

void GlobalMapCached::set_pose_at(std::uint64_t i, const Pose4d& pose) {
  Lock lock(m_poses_mutex);
  m_poses.at(i) = pose;
}

void GlobalMapCached::set_poses_from(std::uint64_t start, PoseQueue poses) {
  Lock lock(m_poses_mutex);
  // Checked before anything is copied, so a range that does not fit leaves the poses unchanged.
  // This call overwrites and never lengthens the list.
  checkRange(start, poses.size(), m_poses.size(), "set_poses_from");
  std::copy(poses.begin(), poses.end(), m_poses.begin() + static_cast<std::ptrdiff_t>(start));
}

Pose4d GlobalMapCached::get_key_pose_at(std::uint64_t k) {
  // Holding both locks keeps the key's frame number and the pose it selects from changing between
  // the two lookups.
  Lock2 lock(m_keys_mutex, m_poses_mutex);
  return m_poses.at(frame_of_key(k));
}

PoseQueue GlobalMapCached::get_key_poses() {
  Lock2 lock(m_keys_mutex, m_poses_mutex);
  PoseQueue out;
  for (std::uint64_t k = 0; k < m_key_indices.size(); ++k) out.push_back(m_poses.at(frame_of_key(k)));
  return out;
}

int GlobalMapCached::get_key_index_at(std::uint64_t k) {
  Lock lock(m_keys_mutex);
  return m_key_indices.at(k);
}

void GlobalMapCached::add_key_index(int frame) {
  Lock lock(m_keys_mutex);
  m_key_indices.push_back(frame);
}

void GlobalMapCached::set_key_index_at(std::uint64_t k, int frame) {
  Lock lock(m_keys_mutex);
  m_key_indices.at(k) = frame;
}

double GlobalMapCached::get_time_at(std::uint64_t i) {
  Lock lock(m_times_mutex);
  return m_times.at(i);
}

double GlobalMapCached::get_key_time_at(std::uint64_t k) {
  Lock2 lock(m_keys_mutex, m_times_mutex);
  return m_times.at(frame_of_key(k));
}

void GlobalMapCached::add_time(double time) {
  Lock lock(m_times_mutex);
  m_times.push_back(time);
}

void GlobalMapCached::set_time_at(std::uint64_t i, double time) {
  Lock lock(m_times_mutex);
  m_times.at(i) = time;
}

std::deque<double> GlobalMapCached::get_times() {
  Lock lock(m_times_mutex);
  return m_times;
}

MergeCloud GlobalMapCached::get_cloud_at(std::uint64_t i) {
  // Stays held while the cache reads or writes files, so other cloud calls wait, while calls that
  // need only the pose lock go on.
  Lock lock(m_clouds_mutex);
  return m_clouds.get(i);
}

MergeCloud GlobalMapCached::get_key_cloud_at(std::uint64_t k) {
  // The key lock is held through the file access too, so other calls that need a key index wait
  // for it.
  Lock2 lock(m_keys_mutex, m_clouds_mutex);
  return m_clouds.get(frame_of_key(k));
}

void GlobalMapCached::add_cloud(const MergeCloud& cloud) {
  Lock lock(m_clouds_mutex);
  m_clouds.add(cloud);
}

void GlobalMapCached::set_cloud_at(std::uint64_t i, const MergeCloud& cloud) {
  Lock lock(m_clouds_mutex);
  m_clouds.set(i, cloud);
}

void GlobalMapCached::clear_cloud_at(std::uint64_t i) {
  Lock lock(m_clouds_mutex);
  m_clouds.clear(i);
}

void GlobalMapCached::add_empty_cloud() {
  Lock lock(m_clouds_mutex);
  m_clouds.add_empty();
}

int GlobalMapCached::get_data_index_at(std::uint64_t i) {
  Lock lock(m_data_mutex);
  return m_data_indices.at(i);
}

int GlobalMapCached::get_key_data_index_at(std::uint64_t k) {
  Lock2 lock(m_keys_mutex, m_data_mutex);
  return m_data_indices.at(frame_of_key(k));
}

void GlobalMapCached::add_data_index(int data) {
  Lock lock(m_data_mutex);
  m_data_indices.push_back(data);
}

std::uint64_t GlobalMapCached::get_first_key_of_data(int d) {
  Lock2 lock(m_keys_mutex, m_data_mutex);
  for (std::uint64_t k = 0; k < m_key_indices.size(); ++k)
    if (m_data_indices.at(frame_of_key(k)) == d) return k;
  // No key matched; 0 is also the answer when the first key matches, so the result alone does not
  // tell the two apart.
  return 0;
}

std::uint64_t GlobalMapCached::get_last_key_of_data(int d) {
  Lock2 lock(m_keys_mutex, m_data_mutex);
  // Tests k before lowering it, so the unsigned counter visits size - 1 down to 0 and stops
  // without wrapping.
  for (std::uint64_t k = m_key_indices.size(); k-- > 0;)
    if (m_data_indices.at(frame_of_key(k)) == d) return k;
  // Falls back to the last key when none matches; with no keys at all the subtraction wraps to the
  // largest 64-bit value.
  return m_key_indices.size() - 1;
}

double GlobalMapCached::get_base_time_at(std::uint64_t i) {
  Lock lock(m_base_times_mutex);
  return m_base_times.at(i);
}

double GlobalMapCached::get_key_base_time_at(std::uint64_t k) {
  Lock2 lock(m_keys_mutex, m_base_times_mutex);
  return m_base_times.at(frame_of_key(k));
}

void GlobalMapCached::add_base_time(double time) {
  Lock lock(m_base_times_mutex);
  m_base_times.push_back(time);
}

void GlobalMapCached::add_origin_pose(const Pose4d& pose) {
  Lock lock(m_origin_mutex);
  m_origin_poses.push_back(pose);
}

void GlobalMapCached::reset_origin_poses() {
  // Both lists are locked so the snapshot is taken from one consistent state. It replaces the
  // origin poses entirely, including their number.
  Lock2 lock(m_poses_mutex, m_origin_mutex);
  m_origin_poses = m_poses;
}

Pose4d GlobalMapCached::get_origin_pose_at(std::uint64_t i) {
  Lock lock(m_origin_mutex);
  return m_origin_poses.at(i);
}

Pose4d GlobalMapCached::get_key_origin_pose_at(std::uint64_t k) {
  Lock2 lock(m_keys_mutex, m_origin_mutex);
  return m_origin_poses.at(frame_of_key(k));
}
