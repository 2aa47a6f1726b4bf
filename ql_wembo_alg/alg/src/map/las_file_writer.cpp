// The run's coloured LAS writers on the LAS layer's handle API.
#include "wembo_refine/las_file_writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include <spdlog/spdlog.h>

#include "common/Utf8Path.h"
#include "las/laszip_api.h"
#include "util/file_utils.h"
#include "wembo_refine/cloud_file.h"

namespace {

namespace fs = std::filesystem;

constexpr double kScale = 0.0001;
// A translation component beyond this (in metres) becomes the file's offset.
constexpr double kOffsetThreshold = 10000.0;

// True when coordinate - offset, quantised at kScale and rounded to the
// nearest integer (halves away from zero, as the LAS layer does), fits a
// signed 32-bit integer.
bool fits_grid(double coordinate, double offset) {
  const double q = (coordinate - offset) / kScale;
  return q > -2147483648.5 && q < 2147483647.5;
}

// The box of the caller's extents after the transform, from its eight corners.
struct Extents {
  Eigen::Vector3d min = Eigen::Vector3d::Zero();
  Eigen::Vector3d max = Eigen::Vector3d::Zero();
  bool valid = false;
};

Extents transformed_extents(const Eigen::Matrix4d& transform, const Eigen::Vector3d& max_xyz,
                            const Eigen::Vector3d& min_xyz) {
  Extents box;
  if (!max_xyz.allFinite() || !min_xyz.allFinite() || !(min_xyz.array() <= max_xyz.array()).all()) return box;
  for (int corner = 0; corner < 8; ++corner) {
    const Eigen::Vector3d p((corner & 1) ? max_xyz.x() : min_xyz.x(), (corner & 2) ? max_xyz.y() : min_xyz.y(),
                            (corner & 4) ? max_xyz.z() : min_xyz.z());
    const Eigen::Vector3d q = transform.topLeftCorner<3, 3>() * p + transform.topRightCorner<3, 1>();
    box.min = corner == 0 ? q : Eigen::Vector3d(box.min.cwiseMin(q));
    box.max = corner == 0 ? q : Eigen::Vector3d(box.max.cwiseMax(q));
  }
  box.valid = true;
  return box;
}

// Chooses the file's offset: the translation when one of its components is
// beyond kOffsetThreshold, else zero. An axis whose extents do not fit the
// 32-bit grid around that offset takes the middle of its extents instead.
// False when the extents are too wide for any offset.
bool choose_offset(const Eigen::Matrix4d& transform, const Extents& box, Eigen::Vector3d& offset) {
  const Eigen::Vector3d t = transform.topRightCorner<3, 1>();
  spdlog::info("trans = {0}  {1}  {2}", t.x(), t.y(), t.z());
  const bool far = std::abs(t.x()) > kOffsetThreshold || std::abs(t.y()) > kOffsetThreshold ||
                   std::abs(t.z()) > kOffsetThreshold;
  offset = far ? t : Eigen::Vector3d::Zero();
  spdlog::info("p_offset = {0}  {1}  {2}", offset.x(), offset.y(), offset.z());
  if (!box.valid) return true;

  bool moved = false;
  for (int axis = 0; axis < 3; ++axis) {
    if (fits_grid(box.min[axis], offset[axis]) && fits_grid(box.max[axis], offset[axis])) continue;
    const double middle = std::round(0.5 * (box.min[axis] + box.max[axis]));
    if (!fits_grid(box.min[axis], middle) || !fits_grid(box.max[axis], middle)) {
      spdlog::info("the points span {} to {} on axis {}, more than a LAS file with scale {} can hold", box.min[axis],
                   box.max[axis], axis, kScale);
      return false;
    }
    offset[axis] = middle;
    moved = true;
  }
  if (moved) {
    spdlog::info("the points reach beyond the LAS range of that offset; offset taken from the extents = {0}  {1}  {2}",
                 offset.x(), offset.y(), offset.z());
  }
  return true;
}

std::string las_error(laszip_POINTER handle) {
  laszip_CHAR* text = nullptr;
  if (handle == nullptr || laszip_get_error(handle, &text) != 0 || text == nullptr) return "unknown LAS error";
  return text;
}

// Owns a LAS handle; destroying it also closes a writer still open.
struct LasHandle {
  laszip_POINTER pointer = nullptr;
  LasHandle() = default;
  LasHandle(const LasHandle&) = delete;
  LasHandle& operator=(const LasHandle&) = delete;
  ~LasHandle() {
    if (pointer != nullptr) laszip_destroy(pointer);
  }
};

// Removes the temporary output unless the finished file was renamed away.
struct TemporaryFile {
  fs::path path;
  bool keep = false;
  explicit TemporaryFile(fs::path p) : path(std::move(p)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    std::error_code ec;
    if (!keep) fs::remove(path, ec);
  }
};

// Keeps the system's reason of a failed write for the caller: errno as the
// failing call left it, put back after the other locals' clean-up (removing
// the temporary file, closing the stream), which may change errno again.
struct KeptErrno {
  int value = 0;
  void keep() { value = errno; }
  ~KeptErrno() {
    if (value != 0) errno = value;
  }
};

bool write_colored_las(const std::string& path, pcl::PointCloud<PointXYZRGBTime>& cloud, ColoredSpillQueue* queue,
                       const Eigen::Matrix4d& transform, const Eigen::Vector3d& max_xyz,
                       const Eigen::Vector3d& min_xyz) {
  KeptErrno kept_errno;  // first, so that it is destroyed last
  if (!transform.allFinite()) {
    spdlog::info("the transform for {} is not finite; nothing written", path);
    return false;
  }
  const Extents box = transformed_extents(transform, max_xyz, min_xyz);
  Eigen::Vector3d offset;
  if (!choose_offset(transform, box, offset)) {
    spdlog::info("{} not written", path);
    return false;
  }

  // Declared in this order so that the handle (which may still write to the
  // stream) goes first, then the stream, then the temporary file.
  const fs::path target = ql::common::pathFromUtf8(path);
  fs::path temp_path = target;
  temp_path += ".writing";
  TemporaryFile temp(temp_path);
  std::ofstream out(temp_path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out.is_open()) {
    kept_errno.keep();
    spdlog::info("failed to open = {}", path);
    return false;
  }
  LasHandle las;
  if (laszip_create(&las.pointer) != 0) {
    spdlog::info("error0: cannot create a LAS writer for {}", path);
    return false;
  }
  laszip_header* header = nullptr;
  if (laszip_get_header_pointer(las.pointer, &header) != 0 || header == nullptr) {
    std::fprintf(stderr, "DLL ERROR: getting header pointer from laszip writer\n");
    return false;
  }

  std::uint64_t announced = cloud.size();
  if (queue != nullptr) {
    for (const ColoredSpillEntry& entry : *queue) announced += entry.point_count;
  }
  header->version_major = 1;
  header->version_minor = 2;
  header->point_data_format = 3;
  header->point_data_record_length = 34;
  // Rewritten at close with the number of points actually written.
  header->number_of_point_records =
      static_cast<laszip_U32>(std::min<std::uint64_t>(announced, std::numeric_limits<laszip_U32>::max()));
  header->x_scale_factor = header->y_scale_factor = header->z_scale_factor = kScale;
  header->x_offset = offset.x();
  header->y_offset = offset.y();
  header->z_offset = offset.z();
  // The inventory replaces these at close by the extents of the points written.
  header->max_x = box.max.x();
  header->max_y = box.max.y();
  header->max_z = box.max.z();
  header->min_x = box.min.x();
  header->min_y = box.min.y();
  header->min_z = box.min.z();

  if (laszip_open_writer_stream(las.pointer, out, 0, 0) != 0) {
    kept_errno.keep();
    spdlog::info("error1: {}", las_error(las.pointer));
    return false;
  }
  laszip_point* point = nullptr;
  if (laszip_get_point_pointer(las.pointer, &point) != 0 || point == nullptr) {
    spdlog::info("error2: {}", las_error(las.pointer));
    return false;
  }

  const Eigen::Matrix4d& m = transform;
  std::uint64_t non_finite = 0;
  auto& points = cloud.points;
  // The spilled chunks hold the map's first points, in order, and the cloud
  // those coloured after the last spill: the cloud is written last, so the
  // file's points are in map order whether or not memory ran short.
  pcl::PointCloud<PointXYZRGBTime> last_part;
  if (queue != nullptr && !queue->empty()) {
    last_part = std::move(cloud);
    cloud = pcl::PointCloud<PointXYZRGBTime>();
  }
  while (true) {
    if (points.empty()) {
      if (queue == nullptr || queue->empty()) {
        if (last_part.empty()) break;
        cloud = std::move(last_part);
        last_part = pcl::PointCloud<PointXYZRGBTime>();
        continue;
      }
      const ColoredSpillEntry entry = std::move(queue->front());
      queue->pop_front();
      // The written chunk's buffer goes before the next one is read, so two
      // chunks are never held at once.
      cloud = pcl::PointCloud<PointXYZRGBTime>();
      release_free_heap();
      pcl::PointCloud<PointXYZRGBTime> chunk;
      if (!read_cloud_file(entry.path, chunk)) {
        spdlog::info("cannot read the coloring PCD {}; its {} points are left out", entry.path, entry.point_count);
        continue;
      }
      std::error_code ec;
      fs::remove(ql::common::pathFromUtf8(entry.path), ec);
      if (ec) spdlog::info("Failed to remove the coloring PCD");
      cloud = std::move(chunk);
      continue;
    }

    spdlog::info("cloud_color->points.size() = {}", points.size());
    const std::size_t batch = std::min(points.size(), kLasWriteBatchPoints);
    for (std::size_t i = 0; i < batch; ++i) {
      const PointXYZRGBTime& p = points[i];
      const double x = p.x, y = p.y, z = p.z;
      const laszip_F64 xyz[3] = {m(0, 0) * x + m(0, 1) * y + m(0, 2) * z + m(0, 3),
                                 m(1, 0) * x + m(1, 1) * y + m(1, 2) * z + m(1, 3),
                                 m(2, 0) * x + m(2, 1) * y + m(2, 2) * z + m(2, 3)};
      if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2])) {
        ++non_finite;
        continue;
      }
      if (!fits_grid(xyz[0], offset.x()) || !fits_grid(xyz[1], offset.y()) || !fits_grid(xyz[2], offset.z())) {
        spdlog::info("error3: point ({}, {}, {}) lies beyond the LAS range of the offset ({}, {}, {})", xyz[0], xyz[1],
                     xyz[2], offset.x(), offset.y(), offset.z());
        return false;
      }
      if (laszip_set_coordinates(las.pointer, xyz) != 0) {
        spdlog::info("error3: {}", las_error(las.pointer));
        return false;
      }
      point->intensity = p.a;
      point->gps_time = p.time;
      point->rgb[0] = p.r;
      point->rgb[1] = p.g;
      point->rgb[2] = p.b;
      if (laszip_write_point(las.pointer) != 0 || laszip_update_inventory(las.pointer) != 0) {
        kept_errno.keep();
        spdlog::info("error4: {}", las_error(las.pointer));
        return false;
      }
    }
    points.erase(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(batch));
    cloud.width = static_cast<std::uint32_t>(points.size());
    cloud.height = 1;
  }
  if (non_finite > 0) spdlog::info("{} points with a non-finite coordinate were left out of {}", non_finite, path);

  if (laszip_close_writer(las.pointer) != 0) {
    kept_errno.keep();
    spdlog::info("error5: {}", las_error(las.pointer));
    return false;
  }
  laszip_destroy(las.pointer);
  las.pointer = nullptr;
  out.close();
  if (out.fail()) {
    kept_errno.keep();
    spdlog::info("error5: closing {} failed", path);
    return false;
  }
  std::error_code ec;
  fs::rename(temp_path, target, ec);
  if (ec) {
    spdlog::info("error5: cannot move the finished file to {}: {}", path, ec.message());
    return false;
  }
  temp.keep = true;
  return true;
}

bool guarded_write(const std::string& path, const pcl::PointCloud<PointXYZRGBTime>::Ptr& cloud,
                   ColoredSpillQueue* queue, const Eigen::Matrix4d& transform, const Eigen::Vector3d& max_xyz,
                   const Eigen::Vector3d& min_xyz) {
  try {
    pcl::PointCloud<PointXYZRGBTime> none;
    return write_colored_las(path, cloud ? *cloud : none, queue, transform, max_xyz, min_xyz);
  } catch (const std::exception& e) {
    spdlog::info("writing {} failed: {}", path, e.what());
  } catch (...) {
    spdlog::info("writing {} failed", path);
  }
  return false;
}

}  // namespace

bool write_las_file(const std::string& path, const pcl::PointCloud<PointXYZRGBTime>::Ptr& cloud,
                    const Eigen::Matrix4d& transform, const Eigen::Vector3d& max_xyz, const Eigen::Vector3d& min_xyz) {
  return guarded_write(path, cloud, nullptr, transform, max_xyz, min_xyz);
}

bool write_map_las_file(const std::string& path, const pcl::PointCloud<PointXYZRGBTime>::Ptr& cloud,
                        ColoredSpillQueue& spill_queue, const Eigen::Matrix4d& transform,
                        const Eigen::Vector3d& max_xyz, const Eigen::Vector3d& min_xyz) {
  return guarded_write(path, cloud, &spill_queue, transform, max_xyz, min_xyz);
}
