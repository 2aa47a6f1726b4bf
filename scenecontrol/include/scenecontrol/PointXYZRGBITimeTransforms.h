#pragma once

#include "scenecontrol/PointXYZRGBITime.h"
#include "scenecontrol_export.h"

#include <pcl/common/transforms.h>

// Rigid and affine transforms of PointXYZRGBITime clouds are instantiated
// once, in the library; users of this header link that instance. Colour,
// intensity and time are copied, and the fourth coordinate becomes 1.
extern template SCENECONTROL_EXPORT void pcl::transformPointCloud<PointXYZRGBITime, float>(
    const pcl::PointCloud<PointXYZRGBITime>&, pcl::PointCloud<PointXYZRGBITime>&, const Eigen::Matrix<float, 4, 4>&,
    bool);
