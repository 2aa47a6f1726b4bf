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
// Every map point gets a surface plane: through the point, across the
// direction of least spread of its 12 nearest map points (across the ray to
// it when there are too few). Each scan's returns are rays from its origin,
// held in a spherical image in its own frame: azimuth atan2(y, x) and
// elevation atan2(z, hypot(x, y)) cut into square pixels of `setting`
// hundredths of a degree (values below 10 count as 10, so a pixel is at
// least 0.1 degree). A ray of another scan passes a map point when it
// crosses the point's plane within min(0.15 m, range x one pixel's angle)
// of the point, meeting the plane at more than 5.7 degrees. It sees through
// the surface when it ends more than 0.05 m behind the plane (measured
// along the normal), and sees the surface when it ends within 0.05 m of it;
// a ray that ends in front says nothing. A map point is moving when rays saw
// through it, and more of them than saw it. The point's own scan never
// counts, and a scan without returns near a point says nothing about it.
// A point that no ray of any other scan passed (a far one, between the rays
// of sparse scans) is checked again with the pixel and the 0.15 m doubled,
// and if still no ray passed, with both four times as large; it is decided
// at the first of these that reached it, and stays static if none did.
// Larger pixels let sparser scans reach more points: 100 (1 degree) suits
// scans of some 1500 returns, 200 (2 degrees) scans of a few hundred.
//
// The moving points replace the content of `dynamicCloud` (a new cloud when
// it is null); the static points are returned, both in scan order and point
// order. With a callback, progress goes from 10 to 100 % over the scans (the
// last step after the second look at the points no ray passed) and the
// cancel query is asked once before each scan; a cancel returns null and
// leaves `dynamicCloud` as it was. Lists of different lengths, or no scans,
// also give null. Null scans count as empty.
QL_REMOVERT_ALG_EXPORT pcl::PointCloud<PointXYZRGBITime>::Ptr reMovert(
    const std::vector<pcl::PointCloud<PointXYZRGBITime>::Ptr>& scans, const std::vector<Eigen::Matrix4d>& poses,
    const std::vector<Eigen::Matrix4d>& inversePoses, pcl::PointCloud<PointXYZRGBITime>::Ptr& dynamicCloud,
    int setting, VKCoreLib::GenericProgressCallback* progress);
