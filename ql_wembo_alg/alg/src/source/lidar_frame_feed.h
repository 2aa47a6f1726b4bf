#pragma once
// Steps of the Hesai frame feed shared by the M2 and M4 source readers:
// grazing-point marking and conversion of decoder frames, and the mean range
// of a scan.
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "platform_lidar_sdk/PointXYZIT.h"
#include "wembo_refine/point_types.h"
#include "wembo_refine_export.h"

// Points closer than this on both sides are one surface seen head-on: the
// spacing of two firings 0.36 degrees apart at 5 m, plus 1 cm (metres).
WEMBO_REFINE_EXPORT double grazing_neighbour_distance_m();

// Marks (intensity -1.0) points within 5 m whose ring neighbours lie along
// their line of sight (angle below 45 or above 135 degrees): returns from a
// surface hit at a grazing angle. Rings of fewer than 11 points and frames of
// fewer than 11 points are left unchanged. Points are never removed.
WEMBO_REFINE_EXPORT void mark_grazing_points(pcl::PointCloud<PointXYZIT>& frame);

// Marks the frame's grazing points, then fills out with one point per frame
// point, sorted by timestamp (earliest first); width = points, height 1, dense
// flag from the frame. A frame without points leaves out untouched.
WEMBO_REFINE_EXPORT void convert_hesai_frame(pcl::PointCloud<PointXYZIRT>& out, pcl::PointCloud<PointXYZIT>& frame);

// Mean distance of the scan's points from the origin (0 for a scan without points).
WEMBO_REFINE_EXPORT double cloud_mean_range(const pcl::PointCloud<pcl::PointXYZINormal>& scan);
