#include "map/FrameCloudCache.h"

#include "map/MergeCloudFile.h"

#include "common/Utf8Path.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

void releaseCloud(MergeCloud& cloud) {
  MergeCloud::VectorType().swap(cloud.points);
  cloud.width = 0;
  cloud.height = 0;
}

}  // namespace

FrameCloudCache::FrameCloudCache(std::uint64_t capacity, const std::wstring& folder)
    : m_folder(folder), m_capacity(capacity) {}

std::wstring FrameCloudCache::file_of(std::uint64_t i) const { return m_folder + std::to_wstring(i) + L".pcd"; }

bool FrameCloudCache::write_cloud_file(const std::wstring& path, const MergeCloud& cloud, std::uint64_t tag) {
  return mapmerge::writeCloudFile(ql::common::pathFromWide(path), cloud, tag) == mapmerge::CloudFileResult::Ok;
}

bool FrameCloudCache::read_cloud_file(const std::wstring& path, MergeCloud& cloud) {
  return mapmerge::readCloudFile(ql::common::pathFromWide(path), cloud) == mapmerge::CloudFileResult::Ok;
}

CachedFrameCloud& FrameCloudCache::entry(std::uint64_t i) {
  if (i >= m_entries.size())
    throw std::out_of_range("FrameCloudCache: frame " + std::to_string(i) + " of " +
                            std::to_string(m_entries.size()));
  return m_entries[i];
}

void FrameCloudCache::add(const MergeCloud& cloud) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CachedFrameCloud e;
  e.index = m_entries.size();
  e.loaded = true;
  e.changed = true;
  // Written straight from the caller's cloud (an empty one writes nothing);
  // a copy is kept only when the write fails, and the entry then stays
  // loaded and changed.
  const bool stored = cloud.points.empty() ? write_back_and_unload(e)
                                           : write_cloud_file(file_of(e.index), cloud, mapmerge::kCloudFileTag);
  if (stored) {
    e.loaded = false;
    e.changed = false;
  } else {
    e.cloud = cloud;
  }
  m_entries.push_back(std::move(e));
}

void FrameCloudCache::add_empty() {
  std::lock_guard<std::mutex> lock(m_mutex);
  CachedFrameCloud e;
  e.index = m_entries.size();
  m_entries.push_back(std::move(e));
}

MergeCloud FrameCloudCache::get(std::uint64_t i) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CachedFrameCloud& e = entry(i);
  ensure_loaded(e);
  MergeCloud copy = e.cloud;
  evict_oldest();
  return copy;
}

void FrameCloudCache::set(std::uint64_t i, const MergeCloud& cloud) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CachedFrameCloud& e = entry(i);
  ensure_loaded(e);
  e.cloud = cloud;
  e.changed = true;
  evict_oldest();
}

void FrameCloudCache::clear(std::uint64_t i) {
  std::lock_guard<std::mutex> lock(m_mutex);
  releaseCloud(entry(i).cloud);
}

std::uint64_t FrameCloudCache::size() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.size();
}

bool FrameCloudCache::is_loaded(std::uint64_t i) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return entry(i).loaded;
}

void FrameCloudCache::ensure_loaded(CachedFrameCloud& e) {
  if (e.loaded) return;
  // A missing or unreadable file leaves the (empty) cloud as it is.
  read_cloud_file(file_of(e.index), e.cloud);
  e.loaded = true;
  e.changed = false;
  m_loaded_order.push_back(e.index);
}

// Runs after the entry just loaded has been used, so even a capacity of 0
// hands out (or stores) the cloud before it leaves memory.
void FrameCloudCache::evict_oldest() {
  if (m_loaded_order.size() <= m_capacity) return;
  const std::uint64_t oldest = m_loaded_order.front();
  m_loaded_order.pop_front();
  write_back_and_unload(m_entries[oldest]);
}

bool FrameCloudCache::write_back_and_unload(CachedFrameCloud& e) {
  if (e.changed) {
    const std::wstring file = file_of(e.index);
    if (e.cloud.points.empty()) {
      // A cloud changed to empty must not bring its old points back on the
      // next load.
      std::error_code ec;
      std::filesystem::remove(ql::common::pathFromWide(file), ec);
      if (ec) return false;
    } else if (!write_cloud_file(file, e.cloud, mapmerge::kCloudFileTag)) {
      return false;
    }
  }
  e.loaded = false;
  e.changed = false;
  releaseCloud(e.cloud);
  return true;
}
