// MappingProcess::build_submap: the posed, thinned submap of a frame range
// that loop closure matches against.
#include "run/MappingProcess.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "map/MapCloud.h"
#include "map/downsample_voxel_centroid.h"

MappingProcess::KeyCloudPtr MappingProcess::build_submap(const PoseList& pose_list, int first, int last) const {
  // The posed points are gathered and thinned in a buffer that each thread
  // keeps from one submap to the next, so that its pages are touched once per
  // job instead of once per submap; the submap itself gets only the thinned
  // points, with an exact fit.
  thread_local pcl::PointCloud<pcl::PointXYZI> gathered;
  pcl::PointCloud<pcl::PointXYZI>* submap = &gathered;
  submap->points.clear();
  submap->header = pcl::PCLHeader();
  submap->is_dense = true;
  const int from = std::max(first, 0);
  // The cells are read in place, and the buffer gets its whole size at once:
  // first the frames' point counts, then their points.
  std::size_t total = 0;
  for (int a = from; a <= last; ++a) {
    const auto frame = static_cast<std::uint64_t>(a);
    if (frame < pose_list.size())
      map_clouds.read(frame, [&](const MapCloud::CloudType& scan) { total += scan.points.size(); });
  }
  submap->points.reserve(total);
  for (int a = from; a <= last; ++a) {
    const auto frame = static_cast<std::uint64_t>(a);
    const bool found = frame < pose_list.size() && map_clouds.read(frame, [&](const MapCloud::CloudType& scan) {
      const Eigen::Matrix3d rotation = pose_list[frame].topLeftCorner<3, 3>();
      const Eigen::Vector3d translation = pose_list[frame].topRightCorner<3, 1>();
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
    });
    if (!found) spdlog::warn("build_submap: frame {} has no pose or map cell, skipped", a);
  }
  submap->width = static_cast<std::uint32_t>(submap->points.size());
  submap->height = 1;
  downsample_voxel_centroid(*submap, params.loop_descriptor_config.ds_size);
  KeyCloudPtr thinned(new pcl::PointCloud<pcl::PointXYZI>());
  thinned->header = submap->header;
  thinned->points.assign(submap->points.begin(), submap->points.end());
  thinned->width = submap->width;
  thinned->height = submap->height;
  thinned->is_dense = submap->is_dense;
  thinned->sensor_origin_ = submap->sensor_origin_;
  thinned->sensor_orientation_ = submap->sensor_orientation_;
  return thinned;
}
