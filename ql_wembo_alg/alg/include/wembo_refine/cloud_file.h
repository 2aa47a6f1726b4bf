#pragma once
// The run's binary cloud file: every ".pcd" file a SLAM run writes (map-cell
// page files, spilled coloured cells, the frame export) uses this layout, not
// the PCD format. Little-endian, no padding between fields:
//
//   u64 tag                      caller's tag (the run passes 999); readers skip it
//   u64 L, L bytes               header frame id, no terminator
//   u32 seq, u64 stamp           header
//   u32 height, u32 width        cloud shape
//   u32 dense                    1 or 0
//   4 x f32 orientation          sensor quaternion x, y, z, w
//   4 x f32 origin               sensor origin as held by the cloud
//   u64 N                        point count
//   u64 S                        point size (sizeof the point type); 0 when N is 0
//   N x S bytes                  the points as they lie in memory
//
// Instances exist for pcl::PointXYZINormal (48 bytes), PointXYZIK and
// PointXYZRGBTime (32 bytes each).
#include <cstdint>
#include <string>

#include <pcl/point_cloud.h>

#include "wembo_refine_export.h"

// Tag every writer of a run passes.
constexpr std::uint64_t kCloudFileTag = 999;

// Writes the cloud to path (UTF-8) in 1 MiB blocks, flushing after each. The
// data goes to a temporary name first and replaces path only when complete,
// so a failed write never leaves a half-written file under the path. False
// when the file cannot be opened, written, flushed, closed or renamed.
template <typename PointT>
WEMBO_REFINE_EXPORT bool write_cloud_file(const std::string& path, const pcl::PointCloud<PointT>& cloud,
                                          std::uint64_t tag);

// Reads a cloud file into cloud. False when the file does not open, ends
// before a field, names a frame id or a point block larger than the rest of
// the file, or holds points of another size than PointT; the cloud is then
// left as it was. An empty cloud (N = 0) reads back with its header. When the
// stored width x height does not match N the cloud becomes N x 1.
template <typename PointT>
WEMBO_REFINE_EXPORT bool read_cloud_file(const std::string& path, pcl::PointCloud<PointT>& cloud);
