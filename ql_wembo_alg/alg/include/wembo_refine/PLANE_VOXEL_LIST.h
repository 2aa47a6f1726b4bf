// The plane voxels of one window iteration, as references to the per-pose body
// clusters of the octree's plane nodes (the octree must outlive the list), and
// their residuals: the smallest eigenvalue of the covariance of all of a
// voxel's points placed in the world by the window's poses.
#pragma once

#include <cstddef>
#include <vector>

#include "wembo_refine/HBA_POSE.h"
#include "wembo_refine/PointCluster.h"
#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT PLANE_VOXEL_LIST {
 public:
  explicit PLANE_VOXEL_LIST(int window_size_) : window_size(window_size_) {}

  // Appends the voxel when at least two poses saw points of it; a plane seen
  // from one pose says nothing about the poses' relation.
  void add(const std::vector<PointCluster>& clusters);

  std::vector<double> residuals(const std::vector<HBA_POSE>& poses) const;
  // The sum (not the mean) of the voxel residuals.
  double total_residual(const std::vector<HBA_POSE>& poses) const;

  // Walks the list removing every voxel whose residual is at least the
  // threshold; stops at the first voxel below it once exactly `count` voxels
  // were removed (an unbroken run of removals can pass `count`, and the walk
  // then goes on to the end of the list).
  void remove_outliers(const std::vector<HBA_POSE>& poses, double threshold, double count);

  std::size_t size() const { return voxels.size(); }

  std::vector<const std::vector<PointCluster>*> voxels;
  int window_size = 0;
};

// Residual of one voxel's per-pose clusters at the given poses.
WEMBO_REFINE_EXPORT double hba_voxel_residual(const std::vector<PointCluster>& clusters,
                                              const std::vector<HBA_POSE>& poses);
