#pragma once

#include "scenecontrol/PointXYZRGBITime.h"

#include <pcl/filters/extract_indices.h>

// PCL's index extraction on PointXYZRGBITime clouds, with its base classes,
// is instantiated once, in the library, for the library's own units.
extern template class pcl::PCLBase<PointXYZRGBITime>;
extern template class pcl::Filter<PointXYZRGBITime>;
extern template class pcl::FilterIndices<PointXYZRGBITime>;
extern template class pcl::ExtractIndices<PointXYZRGBITime>;
