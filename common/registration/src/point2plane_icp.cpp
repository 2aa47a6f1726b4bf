/*
 * Pairs source points with their nearest target points in one pass, gates the pairs and hands the
 * accepted ones to a single Ceres solve. Align and refine share one path: move the source,
 * estimate normals of both clouds, solve a correction from the identity and apply it after the
 * initial pose. Verify takes clouds that already have normals and optimises the whole transform
 * from its current value. Pairs are not searched again after the solve, so the starting transform
 * must already be close.
 */
#include "registration/point2plane_icp.h"

#include <pcl/common/io.h>
#include <pcl/common/transforms.h>
#include <pcl/features/normal_3d_omp.h>
#include <pcl/search/kdtree.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "registration/CeresAutoDiffPoint2PlaneICP.h"

namespace {

// The count includes the point itself, since each cloud is searched within itself.
constexpr int kNormalNeighbours = 10;
constexpr int kNormalThreads = 3;

// At most kNormalThreads, and no more than the OpenMP limit of the process
// (OMP_NUM_THREADS): each point's normal is the same on any number of threads.
int normal_threads() { return std::max(1, std::min(kNormalThreads, omp_get_max_threads())); }
// Compared with a plain distance, whereas the gates bound the squared one, where 3 means about
// 1.73.
constexpr double kVerifyMaxDistance = 3.0;

// An estimated normal can point to either side of its surface, so the opposite sign counts as
// agreement. For unit normals a threshold of 0.1 allows about 5.7 degrees between the two lines; a
// NaN normal fails both comparisons.
bool normals_agree(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double threshold) {
  return (a - b).norm() < threshold || (a + b).norm() < threshold;
}

// Keeps every point in its place, so a point whose normal could not be estimated stays in the
// cloud with a NaN normal and is refused later by the gate.
pcl::PointCloud<pcl::PointXYZINormal>::Ptr with_normals(const pcl::PointCloud<pcl::PointXYZI>::ConstPtr& cloud,
                                                        pcl::NormalEstimationOMP<pcl::PointXYZI, pcl::Normal>& estimator) {
  pcl::PointCloud<pcl::Normal> normals;
  estimator.setInputCloud(cloud);
  estimator.compute(normals);
  pcl::PointCloud<pcl::PointXYZINormal>::Ptr joined(new pcl::PointCloud<pcl::PointXYZINormal>);
  pcl::concatenateFields(*cloud, normals, *joined);
  return joined;
}

}  // namespace

namespace {

// One pass of nearest-neighbour pairing of the moved source with the target
// under gate, one solve for the correction; returns correction * initial_pose.
Eigen::Affine3d point2plane_icp_solve(const pcl::PointCloud<pcl::PointXYZI>& source,
                                      const pcl::PointCloud<pcl::PointXYZI>& target,
                                      const Eigen::Affine3d& initial_pose, const Point2PlanePairGate& gate) {
  if (source.empty() || target.empty()) return initial_pose;

  pcl::search::KdTree<pcl::PointXYZI>::Ptr search(new pcl::search::KdTree<pcl::PointXYZI>(true));
  pcl::NormalEstimationOMP<pcl::PointXYZI, pcl::Normal> estimator(normal_threads());
  estimator.setSearchMethod(search);
  estimator.setKSearch(kNormalNeighbours);

  pcl::PointCloud<pcl::PointXYZI>::Ptr moved(new pcl::PointCloud<pcl::PointXYZI>);
  // Moving the source before the estimation puts both sets of normals in target coordinates, so
  // they can be compared directly.
  pcl::transformPointCloud(source, *moved, initial_pose.matrix());
  pcl::PointCloud<pcl::PointXYZI>::Ptr target_copy(new pcl::PointCloud<pcl::PointXYZI>(target));
  const pcl::PointCloud<pcl::PointXYZINormal>::Ptr moved_normals = with_normals(moved, estimator);
  const pcl::PointCloud<pcl::PointXYZINormal>::Ptr target_normals = with_normals(target_copy, estimator);

  // The source is already moved by the initial pose, so the optimiser solves
  // only for the remaining correction, starting at the identity.
  CeresAutoDiffPoint2PlaneICP icp;
  icp.setInitialPose(Eigen::Affine3d::Identity());

  pcl::search::KdTree<pcl::PointXYZINormal> tree(true);
  tree.setInputCloud(target_normals);
  std::vector<int> index(1);
  std::vector<float> squared_distance(1);
  for (const auto& s : moved_normals->points) {
    // PCL's tree search requires a finite query point.
    if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z)) continue;
    if (tree.nearestKSearch(s, 1, index, squared_distance) < 1) continue;
    const auto& q = target_normals->points[index[0]];
    const Eigen::Vector3d n_s(s.normal_x, s.normal_y, s.normal_z);
    const Eigen::Vector3d n_t(q.normal_x, q.normal_y, q.normal_z);
    const Eigen::Vector3d sp(s.x, s.y, s.z);
    const Eigen::Vector3d qp(q.x, q.y, q.z);
    // With n_t = (0, 0, 1) and sp - qp = (1, 1, 0.25), the plane distance is 0.25 and the squared
    // distance 2.0625, so the align bounds of 0.3 and 3 both hold.
    if (gate.accepts(n_s, n_t, std::abs(n_t.dot(sp - qp)), squared_distance[0])) {
      icp.addPoint2PlaneResidual(qp, n_t, sp);
    }
  }
  icp.optimize();
  // The correction acts on points that are already moved, so it multiplies from the left.
  return icp.getPose() * initial_pose;
}

}  // namespace

// plane_distance must come in as an absolute value; a negative one would pass however far the
// point lies behind the plane.
bool Point2PlanePairGate::accepts(const Eigen::Vector3d& source_normal, const Eigen::Vector3d& target_normal,
                                  double plane_distance, float squared_distance) const {
  return normals_agree(source_normal, target_normal, normal_threshold) && plane_distance < max_plane_distance &&
         squared_distance < max_squared_distance;
}

bool point2plane_align_pair_accepted(const Eigen::Vector3d& s, const Eigen::Vector3d& n_s, const Eigen::Vector3d& t,
                                     const Eigen::Vector3d& n_t, float squared_distance) {
  return kAlignPairGate.accepts(n_s, n_t, std::abs(n_t.dot(s - t)), squared_distance);
}

Eigen::Affine3d point2plane_icp_align(const pcl::PointCloud<pcl::PointXYZI>& source,
                                      const pcl::PointCloud<pcl::PointXYZI>& target,
                                      const Eigen::Affine3d& initial_pose) {
  return point2plane_icp_solve(source, target, initial_pose, kAlignPairGate);
}

Eigen::Matrix4d point2plane_icp_refine(const pcl::PointCloud<pcl::PointXYZI>& source,
                                       const pcl::PointCloud<pcl::PointXYZI>& target,
                                       const Eigen::Matrix4d& initial_pose) {
  return point2plane_icp_solve(source, target, Eigen::Affine3d(initial_pose), kRefinePairGate).matrix();
}

bool point2plane_icp_verify(double normal_threshold, double dis_threshold,
                            const pcl::PointCloud<pcl::PointXYZINormal>::Ptr& source,
                            const pcl::PointCloud<pcl::PointXYZINormal>::Ptr& target, Eigen::Vector3d& translation,
                            Eigen::Matrix3d& rotation) {
  if (!source || !target || source->empty() || target->empty()) return true;

  // Copying keeps the point order, so an index found in this tree also addresses target, which
  // holds the normals.
  pcl::PointCloud<pcl::PointXYZ>::Ptr target_xyz(new pcl::PointCloud<pcl::PointXYZ>);
  pcl::copyPointCloud(*target, *target_xyz);
  pcl::search::KdTree<pcl::PointXYZ> tree(true);
  tree.setInputCloud(target_xyz);

  Eigen::Affine3d initial = Eigen::Affine3d::Identity();
  initial.linear() = rotation;
  initial.translation() = translation;
  CeresAutoDiffPoint2PlaneICP icp;
  icp.setInitialPose(initial);

  std::vector<int> index(1);
  std::vector<float> squared_distance(1);
  int accepted = 0;
  for (const auto& s : source->points) {
    const Eigen::Vector3d sp(s.x, s.y, s.z);
    // Pairing uses the transform as given on entry; rotation and translation are not written until
    // after the solve.
    const Eigen::Vector3d p = rotation * sp + translation;
    const Eigen::Vector3d n = rotation * Eigen::Vector3d(s.normal_x, s.normal_y, s.normal_z);
    if (!p.allFinite()) continue;
    // The search runs in single precision, but the tests below recompute the distances in double
    // from p.
    const pcl::PointXYZ search_point(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()));
    if (tree.nearestKSearch(search_point, 1, index, squared_distance) < 1) continue;
    const auto& q = target->points[index[0]];
    const Eigen::Vector3d qp(q.x, q.y, q.z);
    const Eigen::Vector3d n_t(q.normal_x, q.normal_y, q.normal_z);
    if (normals_agree(n, n_t, normal_threshold) && std::abs(n_t.dot(p - qp)) < dis_threshold &&
        (p - qp).norm() < kVerifyMaxDistance) {
      // The unmoved sp goes in, because the pose being solved is the whole transform; passing p
      // would apply the starting transform twice.
      icp.addPoint2PlaneResidual(qp, n_t, sp);
      ++accepted;
    }
  }
  if (accepted == 0) return true;  // nothing to refine: the transform stays as given
  icp.optimize();
  const Eigen::Affine3d refined = icp.getPose();
  translation = refined.translation();
  rotation = refined.rotation();
  return true;
}
