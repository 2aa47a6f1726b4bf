// Voxel-centroid down-sampling for the library's own point types, instantiated
// once here (the pcl::PointXYZI instance comes with the registration code).
#include "registration/impl/downsample_voxel_centroid.hpp"

#include <pcl/point_types.h>

#include "wembo_refine/point_types.h"
#include "wembo_refine_export.h"

template WEMBO_REFINE_EXPORT void downsample_voxel_centroid<PointXYZIK>(pcl::PointCloud<PointXYZIK>&, double);
template WEMBO_REFINE_EXPORT void downsample_voxel_centroid<pcl::PointXYZINormal>(
    pcl::PointCloud<pcl::PointXYZINormal>&, double);
