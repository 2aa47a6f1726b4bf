#pragma once
// The coarse registration the merge uses where no pose guess is trusted:
// key points and descriptor pairs at 0.1 m resolution (5 candidate pairs per
// source key point), then GROR over them (800 selected pairs, one thread).
#include <Eigen/Core>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

namespace mapmerge {

// The transform that carries source onto target; the identity when either
// cloud yields no key points.
Eigen::Matrix4d gror_align(const pcl::PointCloud<pcl::PointXYZ>::Ptr& source,
                           const pcl::PointCloud<pcl::PointXYZ>::Ptr& target);

}  // namespace mapmerge
