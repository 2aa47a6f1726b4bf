// How well a registered cloud lies on its target: the mean squared distance to
// the nearest target points, and whether a registration kept enough matched
// points without losing any that matched before it.
#pragma once

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "wembo_refine_export.h"

// Mean squared distance from each source point to its nearest target point,
// over the points whose squared distance is at most max_squared_distance; the
// largest finite double when no point qualifies (also for an empty source or
// target).
WEMBO_REFINE_EXPORT double compute_fitness_score(const pcl::PointCloud<pcl::PointXYZI>& source,
                                                 const pcl::PointCloud<pcl::PointXYZI>& target,
                                                 double max_squared_distance);

// Squared distance (m²) within which the loop checks count a registered point
// as matched by the target.
constexpr double kLoopMatchSquaredDistance = 0.01;

// True when more than ratio_threshold of the registered points ("after") lie
// within max_squared_distance (squared) of a target point and, when some
// points of "before" matched already, the registration lost fewer than 1 % of
// those matches (or gained some).
WEMBO_REFINE_EXPORT bool check_matched_ratio(const pcl::PointCloud<pcl::PointXYZI>& before,
                                             const pcl::PointCloud<pcl::PointXYZI>& after,
                                             const pcl::PointCloud<pcl::PointXYZI>& target, double ratio_threshold,
                                             double max_squared_distance);

// Number of source points whose nearest target point lies within
// max_squared_distance (squared distance, bound included); 0 for an empty
// source or target.
WEMBO_REFINE_EXPORT int count_close_points(const pcl::PointCloud<pcl::PointXYZINormal>& source,
                                           const pcl::PointCloud<pcl::PointXYZINormal>& target,
                                           double max_squared_distance);
