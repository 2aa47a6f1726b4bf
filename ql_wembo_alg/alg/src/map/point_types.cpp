// The PCL algorithms that run on the library's own point types, instantiated
// once here instead of in every unit that uses them.
#include "wembo_refine/point_types.h"

#include <pcl/impl/pcl_base.hpp>
#include <pcl/filters/impl/voxel_grid.hpp>
#include <pcl/kdtree/impl/kdtree_flann.hpp>

#include "wembo_refine_export.h"

template class WEMBO_REFINE_EXPORT pcl::PCLBase<PointXYZIK>;
template class WEMBO_REFINE_EXPORT pcl::VoxelGrid<PointXYZIK>;
template class WEMBO_REFINE_EXPORT pcl::KdTreeFLANN<PointXYZIK>;
