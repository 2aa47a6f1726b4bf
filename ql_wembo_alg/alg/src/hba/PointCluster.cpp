/*
 * Keeps a point set as count, sum and sum of outer products, so sets can be moved and merged
 * without revisiting points.
 */
#include "wembo_refine/PointCluster.h"

void PointCluster::push(const Eigen::Vector3d& p) {
  N += 1;
  P += p * p.transpose();
  v += p;
}

// Divides by N, so the cluster must hold a point.
Eigen::Matrix3d PointCluster::cov() const {
  const double n = static_cast<double>(N);
  const Eigen::Vector3d centre = v / n;
  return P / n - centre * centre.transpose();
}

void PointCluster::apply_pose(const PointCluster& source, const Eigen::Matrix3d& R,
                              const Eigen::Vector3d& t) {
  const double n = static_cast<double>(source.N);
  const Eigen::Vector3d rv = R * source.v;
  const Eigen::Matrix3d rvt = rv * t.transpose();
  // Expands the sum of (Rp + t)(Rp + t)ᵀ over the source points.
  P = R * source.P * R.transpose() + rvt + rvt.transpose() + n * t * t.transpose();
  v = rv + n * t;
  N = source.N;
}

PointCluster& PointCluster::operator+=(const PointCluster& other) {
  P += other.P;
  v += other.v;
  N += other.N;
  return *this;
}
