#pragma once
// The refinement of CANUPO trunk and crown labels, in its steps.
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <vector>

class vkPointCloud;

namespace labelalg {

// Density clustering of points (voxel centres): a point with at least
// `minimum` points within `radius` (itself included) starts or grows a
// cluster; the neighbour list grows while it is walked. A cluster of fewer
// than `minimum` points is dropped and its points may join later clusters.
// Clusters in the order found; a point may be in two of them.
std::vector<std::vector<int>> densityClusters(const pcl::PointCloud<pcl::PointXYZ>::ConstPtr& points, float radius,
                                              int minimum);

// Of the clusters (centre indices into `centres`): the smallest when its
// lowest centre is below 2 m and its highest below 5 m, else the first.
// -1 without clusters.
int chooseTrunkCluster(const std::vector<std::vector<int>>& clusters, const pcl::PointCloud<pcl::PointXYZ>& centres);

// The band of heights that joins the trunk and crown points: from the mean m
// and population standard deviation s of the z of the remaining points,
// [s, 2 m + 24 s], the lower end raised to 0.2 times their highest z when it
// is not above that. `z` holds the finite heights.
struct HeightBand {
  double lower = 0.0;
  double upper = 0.0;
};
HeightBand canopyHeightBand(const std::vector<double>& z);

// Rewrites the cloud's "Classification" field: 3 for the trunk cluster of
// the label-3 points, the points around it and the height band of the rest,
// 2 for every other point. False (nothing written) without the field or when
// the cloud cannot be read.
bool refineCanopy(vkPointCloud* cloud);

}  // namespace labelalg
