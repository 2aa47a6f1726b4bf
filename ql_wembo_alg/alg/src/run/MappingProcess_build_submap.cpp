// MappingProcess::build_submap: the posed, thinned submap of a frame range
// that loop closure matches against.
#include "run/MappingProcess.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "map/MapCloud.h"
#include "map/downsample_voxel_centroid.h"

MappingProcess::KeyCloudPtr MappingProcess::build_submap(const PoseList& pose_list, int first, int last) const {
  KeyCloudPtr submap(new pcl::PointCloud<pcl::PointXYZI>());
  MapCloud::CloudType scan;
  for (int a = std::max(first, 0); a <= last; ++a) {
    const auto frame = static_cast<std::uint64_t>(a);
    if (frame >= pose_list.size() || !map_clouds.get(frame, scan)) {
      spdlog::warn("build_submap: frame {} has no pose or map cell, skipped", a);
      continue;
    }
    const Eigen::Matrix3d rotation = pose_list[frame].topLeftCorner<3, 3>();
    const Eigen::Vector3d translation = pose_list[frame].topRightCorner<3, 1>();
    // No exact reserve per frame: that reallocates on every frame and makes
    // a long range quadratic; the vector's own growth is geometric.
    for (const pcl::PointXYZINormal& p : scan.points) {
      const Eigen::Vector3d w = rotation * Eigen::Vector3d(p.x, p.y, p.z) + translation;
      pcl::PointXYZI q;
      q.x = static_cast<float>(w.x());
      q.y = static_cast<float>(w.y());
      q.z = static_cast<float>(w.z());
      q.intensity = p.intensity;
      submap->points.push_back(q);
    }
    submap->header.stamp = std::max(submap->header.stamp, scan.header.stamp);
    submap->is_dense = submap->is_dense && scan.is_dense;
  }
  submap->width = static_cast<std::uint32_t>(submap->points.size());
  submap->height = 1;
  downsample_voxel_centroid(*submap, params.loop_descriptor_config.ds_size);
  return submap;
}
