// Voxel-centroid down-sampling for the library's point types, instantiated once here.
#include "map/impl/downsample_voxel_centroid.hpp"

#include <pcl/point_types.h>

#include "wembo_refine/point_types.h"

template WEMBO_REFINE_EXPORT void downsample_voxel_centroid<pcl::PointXYZI>(pcl::PointCloud<pcl::PointXYZI>&,
                                                                            double);
template WEMBO_REFINE_EXPORT void downsample_voxel_centroid<PointXYZIK>(pcl::PointCloud<PointXYZIK>&, double);
template WEMBO_REFINE_EXPORT void downsample_voxel_centroid<pcl::PointXYZINormal>(
    pcl::PointCloud<pcl::PointXYZINormal>&, double);
