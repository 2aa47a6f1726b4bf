// PCL's index extraction on the library's own point type, compiled from its
// definitions here (outside the precompiled header, which would have
// included PCL before the switch below).
#define PCL_NO_PRECOMPILE
#include "scenecontrol/PointXYZRGBITimeExtract.h"

#include <pcl/filters/impl/extract_indices.hpp>
#include <pcl/filters/impl/filter.hpp>
#include <pcl/filters/impl/filter_indices.hpp>
#include <pcl/impl/pcl_base.hpp>

template class pcl::PCLBase<PointXYZRGBITime>;
template class pcl::Filter<PointXYZRGBITime>;
template class pcl::FilterIndices<PointXYZRGBITime>;
template class pcl::ExtractIndices<PointXYZRGBITime>;
