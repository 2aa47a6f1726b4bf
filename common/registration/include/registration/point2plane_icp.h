// The two point-to-plane registrations of loop closure. Each runs one pass of
// nearest-neighbour correspondence search and one solve of a
// CeresAutoDiffPoint2PlaneICP built on its own stack; nothing persists.
#pragma once

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

// Estimates normals (10 nearest neighbours, oriented towards each cloud's
// sensor origin) of the source moved by initial_pose and of the target, keeps
// the moved source points whose nearest target point has an agreeing normal
// (either sign, within 0.1), lies within 0.3 of its plane and closer than
// sqrt(3), and solves for the remaining correction. Returns the transform that
// carries the unmoved source onto the target: correction * initial_pose.
Eigen::Affine3d point2plane_icp_align(const pcl::PointCloud<pcl::PointXYZI>& source,
                                      const pcl::PointCloud<pcl::PointXYZI>& target,
                                      const Eigen::Affine3d& initial_pose);

// The pairing rule of point2plane_icp_align: a moved source point s (normal
// n_s) and its nearest target point t (normal n_t), squared_distance apart as
// the k-d tree reports it, form a pair when the normals agree with either sign
// (|n_s - n_t| or |n_s + n_t| below 0.1), s lies less than 0.3 from t's plane
// (|n_t . (s - t)|) and squared_distance is below 3. All bounds are strict.
bool point2plane_align_pair_accepted(const Eigen::Vector3d& s, const Eigen::Vector3d& n_s, const Eigen::Vector3d& t,
                                     const Eigen::Vector3d& n_t, float squared_distance);

// Pairing rule of a moved source point and its nearest target point: the
// normals agree up to sign (|n_s - n_t| or |n_s + n_t| below
// normal_threshold), the source point lies within max_plane_distance of the
// target plane and the squared distance (single precision, as the k-d tree
// gives it) is below max_squared_distance; each test strict. A non-finite
// normal fails every test.
struct Point2PlanePairGate {
  double normal_threshold;
  double max_plane_distance;
  float max_squared_distance;

  bool accepts(const Eigen::Vector3d& source_normal, const Eigen::Vector3d& target_normal, double plane_distance,
               float squared_distance) const;
};

// The gates of loop-closure alignment and of the merge's refinement.
inline constexpr Point2PlanePairGate kAlignPairGate{0.1, 0.3, 3.0f};
inline constexpr Point2PlanePairGate kRefinePairGate{0.2, 1.0, 3.0f};

// The merge library's refinement: as point2plane_icp_align with
// kRefinePairGate. Returns the pose that carries the unmoved source onto the
// target, correction * initial_pose; the solve starts at the identity because
// the source is already moved, so without accepted pairs the result is
// initial_pose itself.
Eigen::Matrix4d point2plane_icp_refine(const pcl::PointCloud<pcl::PointXYZI>& source,
                                       const pcl::PointCloud<pcl::PointXYZI>& target,
                                       const Eigen::Matrix4d& initial_pose);

// Refines the transform [rotation | translation] that carries source onto
// target, both clouds with normals. A source point s is kept when, with
// p = R s + t and n = R n_s, its nearest target point q (normal n_t) has
// |n - n_t| or |n + n_t| below normal_threshold, |n_t . (p - q)| below
// dis_threshold and |p - q| below 3. The thresholds are the loop-detection
// settings "normal_threshold" and "dis_threshold". The refined transform is
// written back (without correspondences it is unchanged); always true.
bool point2plane_icp_verify(double normal_threshold, double dis_threshold,
                            const pcl::PointCloud<pcl::PointXYZINormal>::Ptr& source,
                            const pcl::PointCloud<pcl::PointXYZINormal>::Ptr& target,
                            Eigen::Vector3d& translation, Eigen::Matrix3d& rotation);
