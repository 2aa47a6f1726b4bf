#pragma once
// Point-cloud types of the forestry entries.
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

namespace ql_forest_alg {

using CloudXYZI = pcl::PointCloud<pcl::PointXYZI>;
using CloudXYZ = pcl::PointCloud<pcl::PointXYZ>;

}  // namespace ql_forest_alg
