/*
 * Keeps numbered point clouds in memory up to a cell limit and a byte limit, and moves the oldest
 * to page files. get, read and set reach a cell through page_in, which loads it if needed, queues
 * it and evicts others; take bypasses the queue. The queue follows loading order, not use: reading
 * a resident cell does not move it. Public methods lock the non-recursive mutex_ and the private
 * helpers rely on that, so helpers must not call public methods. resident_queue_ and
 * resident_bytes_ have to change together.
 */
#include "map/MapCloud.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>

#include <spdlog/spdlog.h>

#include "common/Utf8Path.h"
#include "util/file_utils.h"
#include "wembo_refine/cloud_file.h"

MapCloud map_clouds;

namespace {

// Counts the points held, not spare vector capacity; additions to and subtractions from
// resident_bytes_ must both use this measure.
std::uint64_t point_bytes(const MapCloud::CloudType& cloud) {
  return static_cast<std::uint64_t>(cloud.points.size()) * sizeof(MapCloud::PointType);
}

}  // namespace

// The reserve is 2 GiB up to 10 GiB available and 20 % above that: 8 GiB gives (8 - 2) * 2500 =
// 15000 cells, 20 GiB gives (20 - 4) * 2500 = 40000.
std::uint64_t map_cache_capacity(std::uint64_t available_bytes) {
  const double gb = static_cast<double>(available_bytes) / static_cast<double>(1ull << 30);
  if (gb < 4.0)
    return 200;
  return static_cast<std::uint64_t>((gb - std::max(0.2 * gb, 2.0)) * 2500.0);
}

std::uint64_t map_cache_capacity() {
  const std::uint64_t available = get_available_memory();
  std::cout << "available_memory in GB: " << static_cast<double>(available) / static_cast<double>(1ull << 30)
            << std::endl;
  return map_cache_capacity(available);
}

std::string MapCloud::Cloud::file_name(const std::string& root) const {
  // No separator is added, so a root naming a directory must end in one: "maps/" and cell 7 give
  // "maps/7.pcd".
  return root + std::to_string(id) + ".pcd";
}

bool MapCloud::Cloud::fetch(const std::string& root) {
  const std::string path = file_name(root);
  // Set before loading, so a cell whose load fails is still queued by page_in, and being clean it
  // is later evicted without writing over its file.
  resident = true;
  dirty = false;
  std::error_code ec;
  if (!std::filesystem::exists(ql::common::pathFromUtf8(path), ec)) {
    std::printf("> In %s, miss %s\r\n", "MapCloud::Cloud::fetch", path.c_str());
    std::fflush(stdout);
    return false;
  }
  if (!read_cloud_file(path, cloud)) {
    spdlog::warn("MapCloud::Cloud::fetch: cannot read {}", path);
    return false;
  }
  return true;
}

bool MapCloud::Cloud::store(const std::string& root) {
  // A clean cell skips the write and just drops its points.
  if (dirty) {
    const std::string path = file_name(root);
    if (!write_cloud_file(path, cloud, kCloudFileTag)) {
      // Releasing the points now would lose them: the cell stays in memory.
      spdlog::warn("MapCloud::Cloud::store: cannot write {}, cell {} stays in memory", path, id);
      return false;
    }
  }
  release();
  return true;
}

void MapCloud::Cloud::release() {
  resident = false;
  dirty = false;
  CloudType empty;
  std::swap(cloud.points, empty.points);  // gives the memory back at once
  cloud.width = 0;
  cloud.height = 0;
}

void MapCloud::set_capacity(std::uint64_t capacity) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing is evicted here; a lower capacity takes effect at the next add, page-in, set or budget
  // change. At least 1 leaves room for the cell in use.
  capacity_ = std::max<std::uint64_t>(capacity, 1);
}

std::uint64_t MapCloud::capacity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return capacity_;
}

void MapCloud::set_byte_budget(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  byte_budget_ = bytes;
  evict_over_limits();
}

std::uint64_t MapCloud::resident_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resident_bytes_;
}

void MapCloud::set_root_path(std::string root) {
  std::lock_guard<std::mutex> lock(mutex_);
  root_ = std::move(root);
}

std::string MapCloud::root_path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return root_;
}

void MapCloud::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Numbering restarts at 0, so cells added later use the same page file names again under the
  // same root.
  cells_.clear();
  resident_queue_.clear();
  resident_bytes_ = 0;
}

void MapCloud::release_resident() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::uint64_t i : resident_queue_) cells_[i]->release();
  resident_queue_.clear();
  resident_bytes_ = 0;
}

void MapCloud::add(const CloudType& cloud) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto cell = std::make_unique<Cloud>();
  cell->id = cells_.size();
  cell->resident = true;
  cell->dirty = true;
  cell->cloud = cloud;
  resident_bytes_ += point_bytes(cell->cloud);
  cells_.push_back(std::move(cell));
  // Cells are only appended, so the index queued here equals the cell's id.
  resident_queue_.push_back(cells_.size() - 1);
  // With capacity 2 and cells 0 and 1 resident, adding cell 2 makes the queue 0, 1, 2; cell 0 is
  // paged out and 1 and 2 remain.
  evict_over_limits(cells_.size() - 1);
}

MapCloud::Cloud& MapCloud::page_in(std::uint64_t i) {
  Cloud& cell = *cells_[i];
  if (!cell.resident) {
    cell.fetch(root_);
    // The size is known only after the load, so it is counted here and the limits are checked
    // afterwards.
    resident_bytes_ += point_bytes(cell.cloud);
    resident_queue_.push_back(i);
    // Passing i keeps the points behind the returned reference in memory; the reference is good
    // only while the lock is held.
    evict_over_limits(i);
  }
  return cell;
}

bool MapCloud::over_limits() const {
  // The last condition lets a single cell larger than the whole budget stay resident instead of
  // being paged out at once.
  return resident_queue_.size() > capacity_ ||
         (byte_budget_ > 0 && resident_bytes_ > byte_budget_ && resident_queue_.size() > 1);
}

void MapCloud::evict_over_limits(std::uint64_t keep) {
  // Each cell is tried once: one that cannot be written stays resident, and
  // so does the cell being handed out.
  for (std::size_t tries = resident_queue_.size(); tries > 0 && over_limits(); --tries) {
    const std::uint64_t oldest = resident_queue_.front();
    resident_queue_.pop_front();
    // The kept cell moves to the back and uses up one try, so the loop ends even when no other
    // cell can leave.
    if (oldest == keep) {
      resident_queue_.push_back(oldest);
      continue;
    }
    Cloud& cell = *cells_[oldest];
    // Measured before store, which empties the cloud on success.
    const std::uint64_t bytes = point_bytes(cell.cloud);
    if (cell.store(root_)) {
      // The minimum stops the unsigned total from wrapping below zero.
      resident_bytes_ -= std::min(bytes, resident_bytes_);
    } else {
      // Still resident: it queues again as the newest, so the other cells keep paging.
      resident_queue_.push_back(oldest);
    }
  }
}

bool MapCloud::get(std::uint64_t i, CloudType& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (i >= cells_.size()) {
    out = CloudType();
    return false;
  }
  out = page_in(i).cloud;
  return true;
}

bool MapCloud::take(std::uint64_t i, CloudType& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out = CloudType();
  if (i >= cells_.size()) return false;
  Cloud& cell = *cells_[i];
  if (cell.resident) {
    // The cell must leave the queue along with its points, or a later eviction would handle a cell
    // that is already paged out.
    const auto queued = std::find(resident_queue_.begin(), resident_queue_.end(), i);
    if (queued != resident_queue_.end()) {
      resident_queue_.erase(queued);
      resident_bytes_ -= std::min(point_bytes(cell.cloud), resident_bytes_);
    }
    out = std::move(cell.cloud);
  } else {
    // fetch marks the cell resident although it is never queued or counted; the release below
    // undoes that before the lock is dropped. After a failed load out is empty and the result is
    // still true.
    cell.fetch(root_);
    out = std::move(cell.cloud);
  }
  cell.release();
  return true;
}

bool MapCloud::read(std::uint64_t i, const std::function<void(const CloudType&)>& reader) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (i >= cells_.size())
    return false;
  // The reference passed to reader is valid only during the call, since a later eviction may
  // release the points.
  reader(page_in(i).cloud);
  return true;
}

MapCloud::CloudType MapCloud::at(std::uint64_t i) {
  CloudType copy;
  get(i, copy);
  return copy;
}

bool MapCloud::set(std::uint64_t i, const CloudType& cloud) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (i >= cells_.size())
    return false;
  // Paging in first puts the cell in the queue and its old size in the byte total, which the lines
  // below exchange for the new size.
  Cloud& cell = page_in(i);
  cell.dirty = true;
  resident_bytes_ -= std::min(point_bytes(cell.cloud), resident_bytes_);
  cell.cloud = cloud;
  resident_bytes_ += point_bytes(cell.cloud);
  // The new scan may be larger than the old one, so the limits are checked again without evicting
  // this cell.
  evict_over_limits(i);
  return true;
}

std::uint64_t MapCloud::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cells_.size();
}

std::uint64_t MapCloud::resident_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::uint64_t>(
      std::count_if(cells_.begin(), cells_.end(), [](const std::unique_ptr<Cloud>& c) { return c->resident; }));
}
