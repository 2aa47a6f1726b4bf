#pragma once
// Page cache of the run's map cells: cell i holds the scan of frame i in the
// LiDAR frame. At most `capacity` cells, holding at most the byte budget of
// points between them, keep their points in memory; the others live in page
// files named root path + cell number + ".pcd" (the run's
// cloud-file layout, cloud_file.h). Every operation takes the cache mutex, so
// the mapping, loop-closure, preview, dynamic-object and bundle-adjustment
// threads may use one cache at once.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "wembo_refine_export.h"

// Resident-cell limit for a machine with the given available memory: 200
// below 4 GiB, otherwise 2500 cells per GiB left after a reserve of 20 %
// (at least 2 GiB).
WEMBO_REFINE_EXPORT std::uint64_t map_cache_capacity(std::uint64_t available_bytes);
// The same for this machine (get_available_memory); prints the memory in GiB.
WEMBO_REFINE_EXPORT std::uint64_t map_cache_capacity();

class WEMBO_REFINE_EXPORT MapCloud {
 public:
  using PointType = pcl::PointXYZINormal;
  using CloudType = pcl::PointCloud<PointType>;

  // One map cell.
  struct WEMBO_REFINE_EXPORT Cloud {
    std::uint64_t id = 0;   // cell number; names the page file
    bool resident = false;  // the points are in memory
    bool dirty = false;     // changed since it was last loaded or written
    CloudType cloud;

    std::string file_name(const std::string& root) const;
    // Loads the cell from its page file and marks it resident and clean,
    // also when the load fails. A missing file prints the miss line and
    // gives false; the cell keeps what it held.
    bool fetch(const std::string& root);
    // Pages the cell out: a dirty cell is written first (also when it
    // holds no points, so its file never keeps older points). When that
    // write fails the cell stays resident and dirty and the result is
    // false; otherwise the points are released and the result is true.
    bool store(const std::string& root);
    // Releases the points without writing them; the cell is then paged out
    // and clean.
    void release();
  };

  MapCloud() = default;
  MapCloud(const MapCloud&) = delete;
  MapCloud& operator=(const MapCloud&) = delete;

  // Set-up, before the run's threads use the cache. A capacity of 0 is taken as 1.
  void set_capacity(std::uint64_t capacity);
  std::uint64_t capacity() const;
  // Bytes of points the resident cells may hold together (0: no limit); the
  // newest cell stays resident whatever its size. Oldest cells page out first.
  void set_byte_budget(std::uint64_t bytes);
  std::uint64_t resident_bytes() const;
  void set_root_path(std::string root);
  std::string root_path() const;
  // Drops every cell and the resident queue; page files stay on disk.
  void clear();
  // Releases the points of every resident cell without writing them; the
  // cells stay, paged out. For a run that reads no cell again.
  void release_resident();

  // Appends a cell with the next number (resident, dirty) holding a copy
  // of cloud, then pages out the oldest resident cell when over capacity.
  void add(const CloudType& cloud);
  void push_back(const CloudType& cloud) { add(cloud); }

  // Copies cell i (header, points, shape, density, sensor pose) into out,
  // paging it in first when it is not resident. False, with out emptied,
  // when i is not below size().
  bool get(std::uint64_t i, CloudType& out);
  // The same copy by value (an empty cloud when i is not below size()).
  CloudType at(std::uint64_t i);
  // Hands cell i over to out for a reader that needs it once: a resident
  // cell's points move into out, any other cell is read from its page file
  // straight into out without joining the resident cells, so nothing else
  // is paged out for it. The cell is left paged out and clean and its page
  // file is not written (the caller deletes it or reads it again from
  // there). False, with out emptied, when i is not below size().
  bool take(std::uint64_t i, CloudType& out);
  // Lets reader look at cell i in place, paging it in first, under the
  // cache's lock (so reader must not use the cache). False, without a call,
  // when i is not below size().
  bool read(std::uint64_t i, const std::function<void(const CloudType&)>& reader);
  // Pages cell i in when needed, then replaces its scan by a copy of cloud
  // and marks it dirty. False when i is not below size().
  bool set(std::uint64_t i, const CloudType& cloud);

  std::uint64_t size() const;
  // Number of cells whose points are in memory.
  std::uint64_t resident_count() const;

 private:
  // These run with mutex_ held.
  Cloud& page_in(std::uint64_t i);
  bool over_limits() const;
  // Pages out the oldest cells while over a limit, never the cell keep.
  void evict_over_limits(std::uint64_t keep = UINT64_MAX);

  mutable std::mutex mutex_;
  std::string root_;
  std::deque<std::unique_ptr<Cloud>> cells_;
  std::deque<std::uint64_t> resident_queue_;  // oldest first
  std::uint64_t capacity_ = 200;
  std::uint64_t byte_budget_ = 0;
  std::uint64_t resident_bytes_ = 0;  // points of the resident cells
};

// The run's map cells (one SLAM run per process at a time).
WEMBO_REFINE_EXPORT extern MapCloud map_clouds;
