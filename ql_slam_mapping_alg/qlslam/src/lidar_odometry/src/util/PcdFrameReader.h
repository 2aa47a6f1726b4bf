#pragma once
// The legacy run's PCD frame reader: the file found by its UTF-8 name, the
// header parsed by PCL's PCD reader from a stream at the given offset, a
// binary or compressed binary body parsed from a read-only mapping of the
// file, a text body from a stream. Re-entrant; keeps no state.
#include <pcl/PCLPointCloud2.h>
#include <pcl/conversions.h>
#include <pcl/point_cloud.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <string>

#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

// 0 on success; -1 on a missing or unreadable file, a body the file does not
// hold or that does not fill the header's points or a failed mapping (with a run log line naming the file); otherwise
// a negative result of PCL's parsers. Never throws.
QLSLAM_MAPPER_EXPORT int read(const std::string& file_name, pcl::PCLPointCloud2& cloud, Eigen::Vector4f& origin,
                              Eigen::Quaternionf& orientation, int& pcd_version, const int offset = 0);

// read() at offset 0 into a temporary blob, then the fields mapped by name
// onto the typed cloud (a field the file lacks leaves its member unset).
template <typename PointT>
int loadPcdFrame(const std::string& file_name, pcl::PointCloud<PointT>& cloud) {
  pcl::PCLPointCloud2 blob;
  int pcd_version = 0;
  const int result = read(file_name, blob, cloud.sensor_origin_, cloud.sensor_orientation_, pcd_version, 0);
  if (result != 0) return result;
  // PCL's conversion takes the address of the first point even when there
  // is none.
  if (static_cast<std::uint64_t>(blob.width) * blob.height == 0) {
    cloud.clear();
    return 0;
  }
  pcl::fromPCLPointCloud2(blob, cloud);
  return 0;
}

}  // namespace ql::qlslam_mapper
