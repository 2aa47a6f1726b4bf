// One scan with the IMU samples that belong to it: the unit the IMU stage and
// the filter pass of the mapping thread work on.
#pragma once

#include <deque>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "wembo_refine/ImuSample.h"

struct SyncedMeasurement {
  double scan_begin_time = 0.0;  // seconds
  double scan_end_time = 0.0;    // seconds
  // Each point's curvature holds its time offset from the scan start in ms.
  pcl::PointCloud<pcl::PointXYZINormal>::Ptr lidar{new pcl::PointCloud<pcl::PointXYZINormal>};
  std::deque<ImuSample> imu;
};
