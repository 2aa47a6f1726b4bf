#pragma once

#include "VKCoreLib/GenericProgressCallback.h"
#include "ql_removert_alg_export.h"
#include "scenecontrol/PointXYZRGBITime.h"

#include <Eigen/Core>
#include <pcl/point_cloud.h>

#include <vector>

// Removal of moving objects from a map made of timed scans.
//
// scans[i] holds scan i in its sensor frame; poses[i] moves it into the map
// (the map's stored coordinates) and inversePoses[i] moves map coordinates
// into its sensor frame. The map is every scan moved by its pose, all six
// fields kept.
//
// Each scan gives a spherical range image in its own frame: azimuth
// atan2(y, x) and elevation atan2(z, hypot(x, y)) cut into square pixels of
// `setting` hundredths of a degree (values below 10 count as 10, so a pixel
// is at least 0.1 degree), each pixel holding the shortest range that falls
// in it. A map point is moving when some other scan sees through it: in that
// scan's range image the point's pixel holds a range longer than the point's
// own range (from that scan's origin) by more than 0.1 m + 1 % of it. The
// point's own scan never counts, and an empty pixel says nothing.
//
// The moving points replace the content of `dynamicCloud` (a new cloud when
// it is null); the static points are returned, both in scan order and point
// order. With a callback, progress goes from 10 to 100 % over the scans and
// the cancel query is asked once before each scan; a cancel returns null and
// leaves `dynamicCloud` as it was. Lists of different lengths, or no scans,
// also give null. Null scans count as empty.
QL_REMOVERT_ALG_EXPORT pcl::PointCloud<PointXYZRGBITime>::Ptr reMovert(
    const std::vector<pcl::PointCloud<PointXYZRGBITime>::Ptr>& scans, const std::vector<Eigen::Matrix4d>& poses,
    const std::vector<Eigen::Matrix4d>& inversePoses, pcl::PointCloud<PointXYZRGBITime>::Ptr& dynamicCloud,
    int setting, VKCoreLib::GenericProgressCallback* progress);
