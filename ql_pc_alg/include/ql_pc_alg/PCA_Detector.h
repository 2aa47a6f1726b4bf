// Line segments of the straight structures of a cloud seen along one axis.
//
// The cloud is down-sampled (leaves 0.05 x 0.05 x 0.01 m), cleaned of
// statistical outliers (from 50 points on), moved to a local origin at its
// first point and flattened onto the plane through that origin
// perpendicular to the axis. Regions grown over the flattened points that
// are not elongated (longer than 0.2 m, at most 0.2 m wide) are removed;
// lines are then fitted to what remains one after the other, each split into
// dense clusters, and every cluster of more than 100 points gives one
// segment: the two ends of its oriented bounding box along its major axis,
// with the coordinate along the axis set to the middle of the input's extent.
//
// axisType: 0 looks along z, 2 along y, 4 along x. Each segment appends six
// floats x1, y1, z1, x2, y2, z2 to the output, which is never cleared. The
// result is false when no region is found; otherwise true exactly when the
// output holds at least one segment, old ones included.
//
// An input without finite points and an axis type other than 0, 2 or 4 give
// false with the output untouched.
#pragma once

#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "ql_pc_alg_export.h"

QL_PC_ALG_EXPORT bool PCA_Detector(pcl::PointCloud<pcl::PointXYZ> cloud, int axisType,
                                   std::vector<std::vector<float>>& out);
