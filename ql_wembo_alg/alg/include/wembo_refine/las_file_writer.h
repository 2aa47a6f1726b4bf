#pragma once
// Writers of the run's coloured LAS files (the map and the trajectory): LAS
// 1.2, point data format 3 (34-byte records), scale 0.0001 on every axis.
// Each point is moved by a 4x4 transform before it is quantised; the point's
// r, g, b bytes go unscaled into the 16-bit colour fields, its a byte becomes
// the intensity and its time the GPS time.
//
// Offset: the transform's translation when one of its components exceeds
// 10000 in magnitude, else (0, 0, 0). A stored coordinate must lie within
// 214748.3647 of the offset (the 32-bit range at scale 0.0001); when the
// caller's extents, moved by the transform, reach beyond that, the offset is
// taken from the middle of those extents instead (logged).
//
// The file is written under a temporary name beside the path and renamed
// over the path only when complete, so a failed write leaves no partial file
// and keeps an older file at the path. The header's point count and extents
// are those of the points actually written.
#include <cstdint>
#include <deque>
#include <string>

#include <Eigen/Core>
#include <pcl/point_cloud.h>

#include "wembo_refine/point_types.h"
#include "wembo_refine_export.h"

// A coloured map chunk that map saving spilled to disk: a cloud file of
// PointXYZRGBTime points (see cloud_file.h) and the number of points in it.
struct ColoredSpillEntry {
  std::string path;  // UTF-8
  std::uint64_t point_count = 0;
};
using ColoredSpillQueue = std::deque<ColoredSpillEntry>;

// Points are moved from the front of the cloud into the file in batches of at
// most this many, each batch removed from the cloud once written.
constexpr std::size_t kLasWriteBatchPoints = 3000000;

// Writes cloud to a new LAS file at path (UTF-8), emptying the cloud.
// max_xyz and min_xyz are the extents of the untransformed points; they only
// choose the offset (extents with a minimum above the maximum are ignored).
// Points with a non-finite coordinate after the transform are left out (the
// count is logged). False, with a log line and no file at the path, when the
// output cannot be opened ("failed to open = <path>"), a coordinate does not
// fit the offset, or the LAS layer reports an error; true otherwise. A null
// cloud is written as an empty one. Never throws.
WEMBO_REFINE_EXPORT bool write_las_file(const std::string& path,
                                        const pcl::PointCloud<PointXYZRGBTime>::Ptr& cloud,
                                        const Eigen::Matrix4d& transform, const Eigen::Vector3d& max_xyz,
                                        const Eigen::Vector3d& min_xyz);

// As write_las_file, and after the cloud's points the points of every queued
// spill file, in queue order: each file is read into the cloud when the cloud
// is empty and deleted once read. A spill file that cannot be read is skipped
// with a log line and stays on disk; its queued count never reaches the
// header. After a complete write the cloud and the queue are empty.
WEMBO_REFINE_EXPORT bool write_map_las_file(const std::string& path,
                                            const pcl::PointCloud<PointXYZRGBTime>::Ptr& cloud,
                                            ColoredSpillQueue& spill_queue, const Eigen::Matrix4d& transform,
                                            const Eigen::Vector3d& max_xyz, const Eigen::Vector3d& min_xyz);
