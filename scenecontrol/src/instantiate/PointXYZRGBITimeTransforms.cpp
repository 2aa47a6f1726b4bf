// PCL's templates on the library's own point type, compiled from their
// definitions here (outside the precompiled header, which would have
// included PCL before the switch below).
#define PCL_NO_PRECOMPILE
#include "scenecontrol/PointXYZRGBITimeTransforms.h"

#include <pcl/common/impl/transforms.hpp>

template SCENECONTROL_EXPORT void pcl::transformPointCloud<PointXYZRGBITime, float>(
    const pcl::PointCloud<PointXYZRGBITime>&, pcl::PointCloud<PointXYZRGBITime>&, const Eigen::Matrix<float, 4, 4>&,
    bool);
