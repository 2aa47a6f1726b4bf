// The steps of the line-segment detector, kept apart so that each can be
// checked on a small cloud of its own.
#pragma once

#include <vector>

#include <Eigen/Core>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/types.h>

namespace pca_detector {

using Cloud = pcl::PointCloud<pcl::PointXYZ>;

// Smallest region the region growing keeps for a working cloud of n points:
// with m = n / 1000 (n as a 32-bit float), 100 below m = 300, 200 strictly
// between 300 and 500, else n / 2000, capped to 400 when above 500.
int minRegionSize(int n);

// Points of the regions that are not elongated: a region whose oriented box
// is more than 0.2 m along its middle axis or less than 0.2 m along its
// major axis.
pcl::Indices discardedRegionPoints(const Cloud::ConstPtr& projected, const std::vector<pcl::PointIndices>& regions);

// Density clustering of the points with radius r and at least k points found
// (the seed included) for a point to grow its cluster. Clusters come in the
// order of their seeds' indices; a seed with fewer than k points found stays
// free and may join a later cluster.
std::vector<pcl::Indices> densityClusters(const Cloud::ConstPtr& cloud, double r, int k);

// Segment of one inlier cloud in the working frame: the ends of its oriented
// box along the major axis, shifted by the origin, with coordinate `axis`
// (0 x, 1 y, 2 z) set to `axisMiddle`. Six floats x1, y1, z1, x2, y2, z2.
std::vector<float> segmentOf(const Cloud::ConstPtr& inliers, const Eigen::Vector3f& origin, int axis, float axisMiddle);

// The measuring of one line's inliers: every cluster of more than 100 points
// gets a second line fit at 0.01 m, and a fit of at least 50 inliers appends
// its segment. False when no cluster is large enough.
bool measureClusters(const Cloud::ConstPtr& inliers, const std::vector<pcl::Indices>& clusters,
                     const Eigen::Vector3f& origin, int axis, float axisMiddle, std::vector<std::vector<float>>& out);

}  // namespace pca_detector
