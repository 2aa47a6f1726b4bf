// Voxel-centroid down-sampling of PCL's intensity points, instantiated once here.
#include "registration/impl/downsample_voxel_centroid.hpp"

#include <pcl/point_types.h>

template void downsample_voxel_centroid<pcl::PointXYZI>(pcl::PointCloud<pcl::PointXYZI>&, double);
