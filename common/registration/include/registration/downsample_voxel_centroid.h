#pragma once
// Thins a cloud in place to one point per cubic voxel, at the mean position
// and intensity of the voxel's points.
#include <pcl/point_cloud.h>

// voxel_size below 0.01 leaves the cloud unchanged. Per axis the voxel index
// is q = coordinate / voxel_size (as float), lowered by 1 when negative, then
// truncated toward zero: an exactly negative whole q (x = -1.0 with size 1)
// lands one voxel lower than a floor would put it. Voxels keep the order in
// which their first point appears; the result has width = voxel count and
// height 1. Fields other than x, y, z and intensity of output point j keep
// the values of input point j. Points with a non-finite coordinate belong to
// no voxel and are dropped.
// Instantiated here for pcl::PointXYZI; a library with point types of its
// own instantiates them from impl/downsample_voxel_centroid.hpp.
template <typename PointT>
void downsample_voxel_centroid(pcl::PointCloud<PointT>& cloud, double voxel_size);
