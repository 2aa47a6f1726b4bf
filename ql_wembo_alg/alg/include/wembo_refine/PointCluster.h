// Statistics of a point set: the sum of p*p^T, the sum of p and the count. The
// sums are exact for the points pushed, so the statistics of the same points
// moved by a rigid pose follow from the statistics alone (apply_pose); the
// bundle adjustment keeps only these per pose and voxel instead of the points.
#pragma once

#include <cstdint>

#include <Eigen/Core>

#include "wembo_refine_export.h"

struct WEMBO_REFINE_EXPORT PointCluster {
  Eigen::Matrix3d P = Eigen::Matrix3d::Zero();  // sum of p * p^T
  Eigen::Vector3d v = Eigen::Vector3d::Zero();  // sum of p
  std::int32_t N = 0;                           // number of points

  void push(const Eigen::Vector3d& p);

  // Covariance of the points (divides by N; undefined for an empty cluster).
  Eigen::Matrix3d cov() const;

  // Replaces this cluster by the statistics of the source's points after
  // p -> R * p + t.
  void apply_pose(const PointCluster& source, const Eigen::Matrix3d& R, const Eigen::Vector3d& t);

  PointCluster& operator+=(const PointCluster& other);
};
