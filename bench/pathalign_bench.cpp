// The trajectory alignment's ICP sweep on generated trajectories of 3 000
// and 10 000 points, beside one closed-form (Kabsch) fit of the same pairs.
#include <Eigen/Dense>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "Pathalign_tool.h"

namespace {

pcl::PointCloud<pcl::PointXYZ>::Ptr walkCloud(int n, const Eigen::Matrix3d& rotation) {
  pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
  for (int i = 0; i < n; ++i) {
    const double t = 0.1 * i;
    const Eigen::Vector3d p = rotation * Eigen::Vector3d(0.9 * t, 8.0 * std::sin(t / 12.0), 0.2 * std::sin(t / 9.0));
    cloud->push_back(pcl::PointXYZ(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())));
  }
  return cloud;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.02, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  for (const int n : {3000, 10000}) {
    const auto source = walkCloud(n, Eigen::Matrix3d::Identity());
    const auto target = walkCloud(n, turn);
    auto start = std::chrono::steady_clock::now();
    const Eigen::Matrix4d g = Pathalign_tool::icp_sweep(source, target);
    const double sweep = seconds(start);
    start = std::chrono::steady_clock::now();
    Eigen::Matrix3Xd a(3, n), b(3, n);
    for (int i = 0; i < n; ++i) {
      a.col(i) = source->points[static_cast<std::size_t>(i)].getVector3fMap().cast<double>();
      b.col(i) = target->points[static_cast<std::size_t>(i)].getVector3fMap().cast<double>();
    }
    const Eigen::Matrix4d kabsch = Eigen::umeyama(a, b, false);
    const double closed_form = seconds(start);
    std::printf("%5d points: icp_sweep %.3f s (rotation error %.2e rad), Kabsch fit %.6f s (%.2e rad)\n", n, sweep,
                Eigen::AngleAxisd(Eigen::Matrix3d(g.topLeftCorner<3, 3>() * turn.transpose())).angle(), closed_form,
                Eigen::AngleAxisd(Eigen::Matrix3d(kabsch.topLeftCorner<3, 3>() * turn.transpose())).angle());
  }
  return 0;
}
