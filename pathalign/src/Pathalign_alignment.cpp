// The alignment of the two trajectory lists: a heading seed from their far
// points, then the best of an ICP sweep over correspondence distances. The
// ICP template is instantiated in this unit only.
#include <pcl/registration/icp.h>
#include <pcl/search/kdtree.h>

#include <cmath>
#include <limits>

#include "Pathalign_tool.h"

namespace {

constexpr double kPi = 3.141592653589793;
// A run whose fitness is not strictly below this cannot win the sweep, such as one for which PCL
// finds no pairs and returns the largest double.
constexpr double kNoFitness = 9999999999.0;

// The point farthest (strictly) from the list's first point, among those
// the filter admits; the first point when none is farther than 0.
template <typename Admit>
const Trajectory_point* farthest(const std::vector<Trajectory_point>& list, Admit admit) {
  // The list must not be empty; compute_alignment checks both lists before this is reached.
  const Trajectory_point& first = list.front();
  // Stays null when no admitted point is farther than 0 from the first, so the caller chooses its
  // own fallback.
  const Trajectory_point* best = nullptr;
  double best_distance = 0.0;
  for (const Trajectory_point& p : list) {
    if (!admit(p)) continue;
    const double d = std::sqrt((p.x - first.x) * (p.x - first.x) + (p.y - first.y) * (p.y - first.y) +
                               (p.z - first.z) * (p.z - first.z));
    // The strict test keeps the earliest of equally far points.
    if (d > best_distance) {
      best_distance = d;
      best = &p;
    }
  }
  return best;
}

Eigen::Vector3d horizontal(const Trajectory_point& p) { return Eigen::Vector3d(p.x, p.y, 0.0); }

// Rotates in double and narrows to float last, as PointXYZ stores floats; coordinates relative to
// the list's origin keep that loss small.
pcl::PointCloud<pcl::PointXYZ>::Ptr cloudOf(const std::vector<Trajectory_point>& list, const Eigen::Matrix3d& rotation) {
  pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
  cloud->reserve(list.size());
  for (const Trajectory_point& p : list) {
    const Eigen::Vector3d v = rotation * Eigen::Vector3d(p.x, p.y, p.z);
    cloud->push_back(pcl::PointXYZ(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z())));
  }
  return cloud;
}

}  // namespace

Pathalign_seed Pathalign_tool::heading_seed(const std::vector<Trajectory_point>& slam,
                                            const std::vector<Trajectory_point>& rtk) {
  Pathalign_seed seed;
  const auto all = [](const Trajectory_point&) { return true; };
  const Trajectory_point* fs = farthest(slam, all);
  if (!fs) fs = &slam.front();
  // The RTK far point is sought at about the same time into the walk, so that both directions
  // describe the same stretch of path. A SLAM far point at 19 s admits RTK points from 9 to 29 s
  // after the RTK start.
  const double elapsed = fs->time - slam.front().time;
  const double rtk_start = rtk.front().time;
  const Trajectory_point* fr = farthest(rtk, [&](const Trajectory_point& p) {
    const double since = p.time - rtk_start;
    return since >= elapsed - 10.0 && since <= elapsed + 10.0;
  });
  if (!fr) fr = farthest(rtk, all);
  if (!fr) fr = &rtk.front();
  seed.slam_far = horizontal(*fs);
  seed.rtk_far = horizontal(*fr);
  // A far point at the origin gives no direction, and a NaN one would turn
  // every point of the result into NaN.
  if (seed.slam_far.norm() < 1e-3 || seed.rtk_far.norm() < 1e-3)
    throw Pathalign_error("the trajectory has no horizontal length to align");
  const Eigen::Vector3d us = seed.slam_far.normalized();
  const Eigen::Vector3d ur = seed.rtk_far.normalized();
  double theta = std::atan2(ur.y(), ur.x()) - std::atan2(us.y(), us.x());
  // The difference of two atan2 angles can leave the half-turn range: 1.6 - (-1.6) = 3.2 becomes
  // about -3.083, the same heading by the shorter turn.
  if (theta > kPi) theta -= 2.0 * kPi;
  if (theta < -kPi) theta += 2.0 * kPi;
  seed.theta = theta;
  seed.yaw_rotation = rotation_of(0.0, 0.0, theta);
  const Eigen::Vector3d v = seed.yaw_rotation * us;
  // The yaw already brings us onto ur, both being horizontal, so this rotation is the identity up
  // to rounding.
  seed.arc_rotation = Eigen::Quaterniond::FromTwoVectors(v, ur).toRotationMatrix();
  seed.seed_rotation = seed.arc_rotation * seed.yaw_rotation;
  return seed;
}

void Pathalign_tool::compute_alignment() {
  if (rtk_list_.empty()) throw Pathalign_error("no fixed RTK record");
  if (slam_list_.empty()) throw Pathalign_error("no SLAM row matched in time");
  seed_ = heading_seed(slam_list_, rtk_list_);
  const pcl::PointCloud<pcl::PointXYZ>::Ptr target = cloudOf(rtk_list_, Eigen::Matrix3d::Identity());
  // The seed is applied to the source points themselves, which is why ICP can start from the
  // identity.
  const pcl::PointCloud<pcl::PointXYZ>::Ptr source = cloudOf(slam_list_, seed_.seed_rotation);
  const Eigen::Matrix4d g = icp_sweep(source, target);
  transform_.setIdentity();
  // ICP maps the seeded points: g(R0 * p) = Rg * R0 * p + tg. The seed therefore multiplies the
  // rotation from the right and leaves the translation as it is.
  transform_.topLeftCorner<3, 3>() = g.topLeftCorner<3, 3>() * seed_.seed_rotation;
  transform_.topRightCorner<3, 1>() = g.topRightCorner<3, 1>();
}

double Pathalign_tool::choose_sweep_distance(const std::vector<double>& distances,
                                             const std::vector<double>& fitnesses) {
  double best_fitness = kNoFitness, best_distance = 0.2;
  for (std::size_t k = 0; k < distances.size() && k < fitnesses.size(); ++k) {
    // Strictly less, so a tie stays with the smaller, earlier distance: fitnesses 5, 3, 3, 4 at
    // 1.0, 1.3, 1.6, 1.9 choose 1.3.
    if (fitnesses[k] < best_fitness) {
      best_fitness = fitnesses[k];
      best_distance = distances[k];
    }
  }
  return best_distance;
}

Eigen::Matrix4d Pathalign_tool::icp_sweep(const pcl::PointCloud<pcl::PointXYZ>::Ptr& source,
                                          const pcl::PointCloud<pcl::PointXYZ>::Ptr& target) {
  pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ> icp;
  pcl::search::KdTree<pcl::PointXYZ>::Ptr target_tree(new pcl::search::KdTree<pcl::PointXYZ>(true));
  pcl::search::KdTree<pcl::PointXYZ>::Ptr source_tree(new pcl::search::KdTree<pcl::PointXYZ>(true));
  target_tree->setInputCloud(target);
  source_tree->setInputCloud(source);
  // The flag true tells PCL not to rebuild the tree, so it must already hold the same cloud that
  // is set as input below; all runs then share one build.
  icp.setSearchMethodTarget(target_tree, true);
  icp.setSearchMethodSource(source_tree, true);
  icp.setInputSource(source);
  icp.setInputTarget(target);
  const auto run = [&](double distance) {
    icp.setMaxCorrespondenceDistance(distance);
    icp.setMaximumIterations(10000);
    icp.setTransformationEpsilon(1e-8);
    icp.setEuclideanFitnessEpsilon(0.01);
    pcl::PointCloud<pcl::PointXYZ> aligned;
    // Each run starts again from the identity, so its result does not depend on the run before it.
    icp.align(aligned, Eigen::Matrix4f::Identity());
    // The unlimited range scores every source point by its nearest target, whatever distance the
    // run used, which makes the fitnesses comparable across the sweep.
    return icp.getFitnessScore(std::numeric_limits<double>::max());
  };
  std::vector<double> distances, fitnesses;
  // The 100 runs cover 1.0 to 30.7 in steps of 0.3.
  double distance = 1.0;
  for (int k = 0; k < 100; ++k) {
    distances.push_back(distance);
    fitnesses.push_back(run(distance));
    distance += 0.3;
  }
  // The icp object keeps only its last run's transform, here that of the largest distance, so the
  // chosen distance is run once more before the result is read.
  run(choose_sweep_distance(distances, fitnesses));
  return icp.getFinalTransformation().cast<double>();
}
