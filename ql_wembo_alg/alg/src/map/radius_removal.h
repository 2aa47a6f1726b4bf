// Removal of the points of a cloud that lie near any point of another cloud:
// how dynamic points take their surroundings out of a scan or a map cell.
#pragma once

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "wembo_refine_export.h"

// The points of cloud farther than radius from every finite point of near, in
// their order, as an unorganised cloud (width = size, height 1). Points of near
// with a non-finite coordinate remove nothing.
WEMBO_REFINE_EXPORT pcl::PointCloud<pcl::PointXYZINormal>::Ptr points_away_from(
    const pcl::PointCloud<pcl::PointXYZINormal>::ConstPtr& cloud, const pcl::PointCloud<pcl::PointXYZINormal>& near,
    double radius);
