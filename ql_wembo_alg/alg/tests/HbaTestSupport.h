#pragma once
// Fixtures of the bundle-adjustment tests: points on planar patches, their
// clusters, and scans of a box-shaped room seen from a window of poses.
#include <random>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "wembo_refine/HBA_POSE.h"
#include "wembo_refine/PointCluster.h"

namespace hba_test {

// Points spread over a square patch (edge 2 * half_extent) through centre with
// the given normal, moved off the plane by Gaussian noise of sigma `noise`.
inline std::vector<Eigen::Vector3d> patch_points(std::mt19937& rng, const Eigen::Vector3d& centre,
                                                 const Eigen::Vector3d& normal, double half_extent,
                                                 int count, double noise) {
  const Eigen::Vector3d n = normal.normalized();
  const Eigen::Vector3d a = n.unitOrthogonal();
  const Eigen::Vector3d b = n.cross(a);
  std::uniform_real_distribution<double> in_plane(-half_extent, half_extent);
  std::normal_distribution<double> off_plane(0.0, noise > 0 ? noise : 1.0);
  std::vector<Eigen::Vector3d> points;
  for (int k = 0; k < count; ++k) {
    const double h = noise > 0 ? off_plane(rng) : 0.0;
    points.push_back(centre + in_plane(rng) * a + in_plane(rng) * b + h * n);
  }
  return points;
}

inline PointCluster cluster_of(const std::vector<Eigen::Vector3d>& points) {
  PointCluster c;
  for (const auto& p : points)
    c.push(p);
  return c;
}

inline pcl::PointCloud<pcl::PointXYZINormal> cloud_of(const std::vector<Eigen::Vector3d>& points) {
  pcl::PointCloud<pcl::PointXYZINormal> cloud;
  for (const auto& p : points) {
    pcl::PointXYZINormal q;
    q.x = static_cast<float>(p.x());
    q.y = static_cast<float>(p.y());
    q.z = static_cast<float>(p.z());
    cloud.push_back(q);
  }
  return cloud;
}

inline HBA_POSE hba_pose(const Eigen::Matrix3d& R, const Eigen::Vector3d& p) {
  HBA_POSE pose;
  pose.rotation = R;
  pose.position = p;
  return pose;
}

// Body coordinates of world points seen from a pose.
inline std::vector<Eigen::Vector3d> to_body(const std::vector<Eigen::Vector3d>& world,
                                            const HBA_POSE& pose) {
  std::vector<Eigen::Vector3d> body;
  for (const auto& p : world)
    body.push_back(pose.rotation.transpose() * (p - pose.position));
  return body;
}

}  // namespace hba_test
