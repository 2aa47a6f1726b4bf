/*
 * Measures how flat each voxel is once its per-pose clusters are moved by candidate poses: the
 * moved moments are summed and the smallest covariance eigenvalue is the residual. The list stores
 * pointers, so the cluster vectors must outlive it and stay in place.
 */
#include "wembo_refine/PLANE_VOXEL_LIST.h"

#include <Eigen/Eigenvalues>

double hba_voxel_residual(const std::vector<PointCluster>& clusters,
                          const std::vector<HBA_POSE>& poses) {
  PointCluster sum;
  PointCluster moved;
  for (std::size_t j = 0; j < clusters.size() && j < poses.size(); ++j) {
    if (clusters[j].N == 0)
      continue;
    moved.apply_pose(clusters[j], poses[j].rotation, poses[j].position);
    sum += moved;
  }
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(sum.cov(), Eigen::EigenvaluesOnly);
  // Eigenvalues come in ascending order, so the first is the variance along the plane normal.
  return solver.eigenvalues()[0];
}

void PLANE_VOXEL_LIST::add(const std::vector<PointCluster>& clusters) {
  int seen = 0;
  for (const auto& cluster : clusters)
    seen += cluster.N != 0;
  // One pose alone cannot constrain relative motion, since moving a single cluster rigidly leaves
  // its eigenvalues unchanged.
  if (seen >= 2)
    voxels.push_back(&clusters);
}

std::vector<double> PLANE_VOXEL_LIST::residuals(const std::vector<HBA_POSE>& poses) const {
  std::vector<double> result;
  result.reserve(voxels.size());
  for (const auto* clusters : voxels)
    result.push_back(hba_voxel_residual(*clusters, poses));
  return result;
}

double PLANE_VOXEL_LIST::total_residual(const std::vector<HBA_POSE>& poses) const {
  double total = 0.0;
  for (const auto* clusters : voxels)
    total += hba_voxel_residual(*clusters, poses);
  return total;
}

void PLANE_VOXEL_LIST::remove_outliers(const std::vector<HBA_POSE>& poses, double threshold,
                                       double count) {
  std::size_t i = 0;
  double removed = 0.0;
  while (i < voxels.size()) {
    if (hba_voxel_residual(*voxels[i], poses) >= threshold) {
      // The index stays put because the next voxel slides into this slot.
      voxels.erase(voxels.begin() + static_cast<std::ptrdiff_t>(i));
      removed += 1.0;
    } else {
      ++i;
      if (removed == count)
        break;
    }
  }
}
