#pragma once
// The per-point step of the map point filters of both SLAM libraries: from a
// point's nearest neighbours (sorted by distance, the point itself normally
// first) a sample of every third neighbour (ranks 3, 6, 9, ...), its mean,
// covariance and singular values, and the point's new position: unchanged
// when it lies within 0.005 m of the mean, projected onto the sample's plane
// when the neighbourhood is planar (sigma1 / sigma2 > 4), otherwise moved
// onto the mean. Header-only, on any point type with x, y, z.
#include <Eigen/Dense>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ql::common {

struct NeighbourhoodSample {
  int count = 0;  // sampled neighbours
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  Eigen::Vector3d sigma = Eigen::Vector3d::Zero();    // singular values of the covariance, descending
  Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();  // singular vector of the smallest one, unit length
};

// The sample of the first `found` entries of `neighbours` (indices into
// `cloud`): every neighbour whose rank is a positive multiple of 3.
template <class Cloud, class Index>
NeighbourhoodSample sampleEveryThirdNeighbour(const Cloud& cloud, const std::vector<Index>& neighbours, int found) {
  NeighbourhoodSample s;
  const int n = std::min(found, static_cast<int>(neighbours.size()));
  for (int r = 3; r < n; r += 3) {
    const auto& q = cloud[static_cast<std::size_t>(neighbours[static_cast<std::size_t>(r)])];
    s.mean += Eigen::Vector3d(q.x, q.y, q.z);
    ++s.count;
  }
  if (s.count == 0) return s;
  s.mean /= static_cast<double>(s.count);
  Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
  for (int r = 3; r < n; r += 3) {
    const auto& q = cloud[static_cast<std::size_t>(neighbours[static_cast<std::size_t>(r)])];
    const Eigen::Vector3d d = Eigen::Vector3d(q.x, q.y, q.z) - s.mean;
    cov += d * d.transpose();
  }
  cov /= static_cast<double>(s.count);
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(cov, Eigen::ComputeFullU);
  s.sigma = svd.singularValues();
  const Eigen::Vector3d normal = svd.matrixU().col(2);
  s.normal = normal.squaredNorm() > 0.0 ? Eigen::Vector3d(normal.normalized()) : normal;
  return s;
}

// p moved onto the sample's plane when the neighbourhood is planar, else
// onto the sample's mean (p itself when the sample is empty).
inline Eigen::Vector3d projectOntoSample(const Eigen::Vector3d& p, const NeighbourhoodSample& s) {
  if (s.count == 0) return p;
  // A plane: sigma2 = 0 counts, 0 / 0 does not.
  if (s.sigma(1) / s.sigma(2) > 4.0) {
    const double d = -s.normal.dot(s.mean);
    return p - ((s.normal.dot(p) + d) / s.normal.dot(s.normal)) * s.normal;
  }
  // The projection onto the plane through the mean facing p: the mean.
  return s.mean;
}

// The new position of p from its sample: p itself within 0.005 m of the
// mean (or with an empty sample), else projectOntoSample.
inline Eigen::Vector3d smoothedPosition(const Eigen::Vector3d& p, const NeighbourhoodSample& s) {
  if (s.count == 0 || (p - s.mean).norm() < 0.005) return p;
  return projectOntoSample(p, s);
}

}  // namespace ql::common
