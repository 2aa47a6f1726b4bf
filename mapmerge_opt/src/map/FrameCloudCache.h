#pragma once
// Frame clouds of the global map on disk: every cloud with points is written
// to <folder><index>.pcd (merge cloud file) as soon as it is added and read
// back on demand; at most `capacity` clouds read back stay in memory, evicted
// first loaded, first out. A changed cloud is written when it is evicted. The
// folder must exist; the cache neither creates nor empties it.
#include "mapmerge_opt/mapmerge_opt.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

struct CachedFrameCloud {
  std::uint64_t index = 0;
  bool loaded = false;   // the cloud is in memory
  bool changed = false;  // the in-memory cloud differs from its file
  MergeCloud cloud;
};

class FrameCloudCache {
 public:
  FrameCloudCache(std::uint64_t capacity, const std::wstring& folder);

  // Appends an entry and writes it at once (an empty cloud writes nothing);
  // the entry is not held in memory afterwards.
  void add(const MergeCloud& cloud);
  // Appends an entry without a file.
  void add_empty();
  // A copy of entry i's cloud, read from its file when not in memory.
  MergeCloud get(std::uint64_t i);
  // Replaces entry i's cloud; the file follows when the entry is evicted.
  void set(std::uint64_t i, const MergeCloud& cloud);
  // Releases entry i's cloud from memory; its flags and file stay.
  void clear(std::uint64_t i);

  std::uint64_t size();
  // Entry i's cloud is in memory.
  bool is_loaded(std::uint64_t i);

  std::wstring file_of(std::uint64_t i) const;

  static bool write_cloud_file(const std::wstring& path, const MergeCloud& cloud, std::uint64_t tag);
  static bool read_cloud_file(const std::wstring& path, MergeCloud& cloud);

 private:
  CachedFrameCloud& entry(std::uint64_t i);
  void ensure_loaded(CachedFrameCloud& e);
  void evict_oldest();
  bool write_back_and_unload(CachedFrameCloud& e);

  std::wstring m_folder;
  std::deque<CachedFrameCloud> m_entries;
  std::deque<std::uint64_t> m_loaded_order;
  std::mutex m_mutex;
  std::uint64_t m_capacity;
};
