#pragma once
// Helpers of the pose-graph and registration tests: pose blocks, random poses
// and a Python oracle (Debian's interpreter with numpy, scipy and open3d) run
// in a scratch folder, exchanging data through files.
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <random>

#include "ql_test/PythonOracle.h"

namespace pose_test {

using Block = std::array<double, 7>;

inline Block block_of(const Eigen::Quaterniond& q, const Eigen::Vector3d& t) {
  return {t.x(), t.y(), t.z(), q.x(), q.y(), q.z(), q.w()};
}

inline Eigen::Affine3d make_pose(double angle, const Eigen::Vector3d& axis, const Eigen::Vector3d& t) {
  Eigen::Affine3d pose = Eigen::Affine3d::Identity();
  pose.linear() = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
  pose.translation() = t;
  return pose;
}

inline Eigen::Affine3d random_pose(std::mt19937& rng, double angle, double spread = 2.0) {
  std::normal_distribution<double> g(0.0, 1.0);
  const Eigen::Vector3d axis(g(rng), g(rng), g(rng));
  return make_pose(angle, axis, Eigen::Vector3d(spread * g(rng), spread * g(rng), spread * g(rng)));
}

// Largest translation difference (m) and rotation angle difference (rad).
inline double translation_error(const Eigen::Affine3d& a, const Eigen::Affine3d& b) {
  return (a.translation() - b.translation()).norm();
}
inline double rotation_error(const Eigen::Affine3d& a, const Eigen::Affine3d& b) {
  return Eigen::AngleAxisd(a.rotation().transpose() * b.rotation()).angle();
}

using PythonOracle = ql_test::PythonOracle;

}  // namespace pose_test
