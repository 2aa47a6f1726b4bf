// Registration of a continuing data set onto the data set it continues, at
// their breakpoint: a grid of rough candidates around the pose guess with
// point-to-point ICP (method1) against GROR (method2), each optionally
// refined point to plane; the better one is accepted when it fits well.
#include "pipeline/Breakpoint.h"

#include "pipeline/GrorAlign.h"
#include "registration/point2plane_icp.h"

#include <pcl/common/io.h>
#include <pcl/common/transforms.h>
#include <pcl/filters/voxel_grid.h>
#include <pcl/registration/icp.h>
#include <pcl/search/kdtree.h>

#include <Eigen/Geometry>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace mapmerge {

namespace {

constexpr float kLeafDs1_m = 0.1f;
constexpr float kLeafDs2_m = 0.3f;
// The starting scores act as a floor. A candidate judged by overlap must cover more than 0.1,
// while one judged by fitness beats 1000 as soon as it has a single inlier, since inlier distances
// stay at or below the threshold.
constexpr double kStartFitness = 1000.0;
constexpr double kStartOverlap = 0.1;
// Being squared, 0.5 admits neighbours up to about 0.71 m away and 0.3 up to about 0.55 m.
constexpr double kRoughThreshold = 0.5;    // squared metres
constexpr double kRefinedThreshold = 0.3;  // squared metres
constexpr double kRefineBelowFitness = 0.3;
constexpr double kRefineAboveOverlap = 0.5;
// Both acceptance bounds are tighter than the refinement bounds, so a result that skipped
// refinement cannot be accepted. Loosening these past the refinement bounds would let rough
// results through.
constexpr double kAcceptFitness = 0.1;
constexpr double kAcceptOverlap = 0.7;
constexpr double kGrorMaxDistance_m = 10.0;
// A plain distance in metres, unlike the squared scoring thresholds above.
constexpr double kIcpMaxDistance_m = 3.0;
constexpr int kIcpIterations = 1000;
constexpr double kIcpTransformationEpsilon = 1e-4;
constexpr double kIcpFitnessEpsilon = 0.01;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// makeShared() copies the cloud, so the caller's points stay as they are and the filter owns its
// input.
MergeCloud::Ptr thinned(const MergeCloud& cloud, float leaf) {
  MergeCloud::Ptr out(new MergeCloud);
  if (cloud.empty()) return out;
  pcl::VoxelGrid<pcl::PointXYZL> grid;
  grid.setInputCloud(cloud.makeShared());
  grid.setLeafSize(leaf, leaf, leaf);
  grid.filter(*out);
  return out;
}

// A tree over an empty cloud would have no index to search; it keeps no
// input cloud instead, which scoring reads as an empty target.
void build_tree(pcl::KdTreeFLANN<pcl::PointXYZL>& tree, const MergeCloud::Ptr& cloud) {
  if (!cloud->empty()) tree.setInputCloud(cloud);
}

MergeCloud moved(const MergeCloud& cloud, const Eigen::Matrix4d& transform) {
  MergeCloud out;
  if (!cloud.empty()) pcl::transformPointCloud(cloud, out, transform);
  return out;
}

// Only a turn about z is needed, because the breakpoint poses are levelled and differ in heading
// and position.
Eigen::Matrix4d yaw_candidate(const Eigen::Vector3d& translation, double yaw) {
  Eigen::Matrix4d g = Eigen::Matrix4d::Identity();
  g.topLeftCorner<3, 3>() = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  g.block<3, 1>(0, 3) = translation;
  return g;
}

// Yaws 0, +step, -step, +2 step, -2 step, ... up to +-count step.
std::vector<double> alternating_yaws(double step, int count) {
  std::vector<double> yaws{0.0};
  for (int i = 1; i <= count; ++i) {
    yaws.push_back(i * step);
    yaws.push_back(-i * step);
  }
  return yaws;
}

// The 90 round-1 candidates, translation-major.
std::vector<Eigen::Matrix4d> round1_candidates() {
  // The steps are 20 degrees, so 0 and plus or minus 20 to 160 give 17 yaws. Adding 180 once
  // closes the circle, as -180 would be the same turn. 18 yaws times 5 translations make the 90
  // candidates.
  std::vector<double> yaws = alternating_yaws(M_PI / 9.0, 8);
  yaws.push_back(M_PI);
  const std::vector<Eigen::Vector3d> translations = {Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitX(),
                                                     Eigen::Vector3d::UnitY(), -Eigen::Vector3d::UnitX(),
                                                     -Eigen::Vector3d::UnitY()};
  std::vector<Eigen::Matrix4d> out;
  for (const Eigen::Vector3d& t : translations)
    for (double yaw : yaws) out.push_back(yaw_candidate(t, yaw));
  return out;
}

void log_pose(const char* name, const Eigen::Matrix4d& pose) {
  const Eigen::Quaterniond q(Eigen::Matrix3d(pose.topLeftCorner<3, 3>()));
  spdlog::info("{}: trans_x: {} trans_y: {} trans_z: {} rot_x: {} rot_y: {} rot_z: {} rot_w: {}", name, pose(0, 3),
               pose(1, 3), pose(2, 3), q.x(), q.y(), q.z(), q.w());
}

void log_first_candidate(const char* round, std::size_t i, const Eigen::Matrix4d& ref_pose,
                         const Eigen::Matrix4d& cur_pose, const Eigen::Matrix4d& init) {
  spdlog::info("{} i = {}", round, i);
  log_pose("ref_breakpoint_pose", ref_pose);
  log_pose("cur_breakpoint_pose", cur_pose);
  log_pose("ref2cur_init", init);
}

// x, y, z copied; intensity stays 0.
pcl::PointCloud<pcl::PointXYZI> with_intensity(const MergeCloud& cloud) {
  pcl::PointCloud<pcl::PointXYZI> out;
  pcl::copyPointCloud(cloud, out);
  return out;
}

// Takes a scored candidate when it covers more of the reference.
void keep_if_more_overlap(double f, double o, const Eigen::Matrix4d& candidate, double& fitness, double& overlap,
                          Eigen::Matrix4d& transform) {
  // The comparison is strict, so on equal overlap the earlier candidate stays. Candidate order
  // therefore matters: the unshifted, unturned guess comes first.
  if (o <= overlap) return;
  fitness = f;
  overlap = o;
  transform = candidate;
}

// Point-to-point ICP of the moved current cloud onto the reference; the
// identity when either cloud is empty (there is nothing to pair).
Eigen::Matrix4d icp_correction(const MergeCloud& source, const MergeCloud::Ptr& target) {
  if (source.empty() || target->empty()) return Eigen::Matrix4d::Identity();
  pcl::IterativeClosestPoint<pcl::PointXYZL, pcl::PointXYZL> icp;
  icp.setSearchMethodSource(pcl::search::KdTree<pcl::PointXYZL>::Ptr(new pcl::search::KdTree<pcl::PointXYZL>));
  icp.setSearchMethodTarget(pcl::search::KdTree<pcl::PointXYZL>::Ptr(new pcl::search::KdTree<pcl::PointXYZL>));
  icp.setMaxCorrespondenceDistance(kIcpMaxDistance_m);
  icp.setMaximumIterations(kIcpIterations);
  icp.setTransformationEpsilon(kIcpTransformationEpsilon);
  icp.setEuclideanFitnessEpsilon(kIcpFitnessEpsilon);
  icp.setInputSource(source.makeShared());
  icp.setInputTarget(target);
  MergeCloud aligned;
  // The source has already been moved by the initial guess, so ICP starts at identity and returns
  // only the remaining correction, expressed in the reference's world frame.
  icp.align(aligned, Eigen::Matrix4f::Identity());
  // Convergence is not tested here; the caller scores the result and drops it unless it fits
  // better.
  return icp.getFinalTransformation().cast<double>();
}

}  // namespace

// Holds only for a rotation without scale or shear. For a yaw of 90 degrees with translation (1,
// 0, 0), the inverse has a yaw of -90 degrees and translation (0, 1, 0).
Eigen::Matrix4d rigid_inverse(const Eigen::Matrix4d& pose) {
  Eigen::Matrix4d inv = Eigen::Matrix4d::Identity();
  inv.topLeftCorner<3, 3>() = pose.topLeftCorner<3, 3>().transpose();
  // Reads the transposed rotation written on the line before, so the two assignments must keep
  // this order.
  inv.block<3, 1>(0, 3) = -inv.topLeftCorner<3, 3>() * pose.block<3, 1>(0, 3);
  return inv;
}

// Expects a newly made BreakpointClouds: an empty reference leaves the trees as they are, so a
// reused struct would keep searching its earlier reference.
void prepare_breakpoint_clouds(const MergeCloud::ConstPtr& cur_cloud, const MergeCloud::ConstPtr& ref_cloud,
                               BreakpointClouds& clouds) {
  const MergeCloud empty;
  const MergeCloud& cur = cur_cloud ? *cur_cloud : empty;
  const MergeCloud& ref = ref_cloud ? *ref_cloud : empty;
  clouds.ref_ds1 = thinned(ref, kLeafDs1_m);
  clouds.ref_ds2 = thinned(ref, kLeafDs2_m);
  clouds.cur_ds1 = thinned(cur, kLeafDs1_m);
  clouds.cur_ds2 = thinned(cur, kLeafDs2_m);
  build_tree(clouds.ref_tree_ds1, clouds.ref_ds1);
  build_tree(clouds.ref_tree_ds2, clouds.ref_ds2);
}

bool Breakpoint::refinement_wanted(double fitness, double overlap) {
  return fitness < kRefineBelowFitness && overlap > kRefineAboveOverlap;
}

void Breakpoint::calculate_fitness_score(const MergeCloud& cloud, const pcl::KdTreeFLANN<pcl::PointXYZL>& tree,
                                         double threshold, double& fitness, double& overlap) {
  // The worst scores are set first, so each early return reports them, and such a candidate wins
  // neither a comparison by fitness nor one by overlap.
  fitness = std::numeric_limits<double>::max();
  overlap = 0.0;
  const auto target = tree.getInputCloud();
  // Without target points there is no neighbour to read: every point is an
  // outlier.
  if (cloud.empty() || !target || target->empty()) return;
  std::vector<int> index(1);
  std::vector<float> squared(1);
  double sum = 0.0;
  std::size_t inliers = 0;
  for (const pcl::PointXYZL& p : cloud.points) {
    if (tree.nearestKSearch(p, 1, index, squared) < 1) continue;
    // The tree returns squared distances, so no root is taken. With values 0.04, 0.16 and 0.9 and
    // a threshold of 0.5, two of three points are inliers, fitness is 0.1 and overlap about 0.67.
    if (squared[0] <= threshold) {
      sum += squared[0];
      ++inliers;
    }
  }
  if (inliers == 0) return;
  fitness = sum / static_cast<double>(inliers);
  // Divides by all points, including those for which the tree returned no neighbour.
  overlap = static_cast<double>(inliers) / static_cast<double>(cloud.size());
}

// fitness, overlap and transform are read as the result to beat and overwritten by better
// candidates, so the caller must initialise them. Round 1 tries coarse poses and ranks them by
// overlap; round 2 starts from its winner, adds ICP and ranks by fitness.
void Breakpoint::calculate_transform_rough(const Eigen::Matrix4d& cur_breakpoint_pose,
                                           const Eigen::Matrix4d& ref_breakpoint_pose, const BreakpointClouds& clouds,
                                           double& fitness, double& overlap, Eigen::Matrix4d& transform) {
  const auto start = Clock::now();
  const Eigen::Matrix4d& r = ref_breakpoint_pose;
  const Eigen::Matrix4d c_inv = rigid_inverse(cur_breakpoint_pose);
  const Eigen::Matrix4d r_inv = rigid_inverse(r);

  // Round 1: the candidate that covers most of the reference.
  Eigen::Matrix4d best_relative = Eigen::Matrix4d::Identity();
  const std::vector<Eigen::Matrix4d> round1 = round1_candidates();
  for (std::size_t i = 0; i < round1.size(); ++i) {
    // Read from right to left: current world to current sensor, through the candidate offset, then
    // reference sensor to reference world. With an identity candidate the two breakpoint poses
    // coincide, and the one-metre shifts run along the reference sensor's axes.
    const Eigen::Matrix4d init = r * round1[i] * c_inv;
    if (i == 0) log_first_candidate("round1", i, r, cur_breakpoint_pose, init);
    double f = 0.0, o = 0.0;
    calculate_fitness_score(moved(*clouds.cur_ds2, init), clouds.ref_tree_ds2, kRoughThreshold, f, o);
    spdlog::info("round1. fitness_score_rough: {}, overlap_rate_rough: {}", f, o);
    // Must run before keep_if_more_overlap, which raises overlap to o and would make this test
    // fail. The product reduces to round1[i]. If no candidate passes the starting overlap, the
    // offset stays identity and round 2 works around the plain guess.
    if (o > overlap) best_relative = r_inv * init * cur_breakpoint_pose;
    keep_if_more_overlap(f, o, init, fitness, overlap, transform);
  }
  spdlog::info("round1. best_fitness_score_rough: {}, best_overlap_rate_rough: {}", fitness, overlap);

  // Round 2: small turns about the round-1 best, each closed by ICP; the
  // closest fit wins.
  const std::vector<double> round2 = alternating_yaws(M_PI / 36.0, 4);
  for (std::size_t i = 0; i < round2.size(); ++i) {
    // The nine turns run in 5 degree steps up to 20 either way, which spans the gap to the
    // neighbouring round-1 yaws. Multiplied from the right, the yaw turns the cloud about the
    // current sensor's position; from the left it would also swing the offset's translation.
    const Eigen::Matrix4d init = r * best_relative * yaw_candidate(Eigen::Vector3d::Zero(), round2[i]) * c_inv;
    if (i == 0) log_first_candidate("round2", i, r, cur_breakpoint_pose, init);
    // The correction acts on points already moved by init, so it goes on the left.
    const Eigen::Matrix4d f_transform = icp_correction(moved(*clouds.cur_ds2, init), clouds.ref_ds2) * init;
    double f = 0.0, o = 0.0;
    calculate_fitness_score(moved(*clouds.cur_ds2, f_transform), clouds.ref_tree_ds2, kRoughThreshold, f, o);
    spdlog::info("round2. fitness_score_rough: {}, overlap_rate_rough: {}", f, o);
    // The bar is the round-1 score, which was taken without ICP. Overlap follows the winner and
    // may end lower than after round 1; if no fit is closer, the round-1 transform stays.
    if (f < fitness) {
      fitness = f;
      overlap = o;
      transform = f_transform;
    }
  }
  spdlog::info("round2. best_fitness_score_rough: {}, best_overlap_rate_rough: {}", fitness, overlap);
  spdlog::info("breakpoint_rough_time_diff: {}", seconds_since(start));
}

void Breakpoint::calculate_transform_rough_gror(const Eigen::Matrix4d& cur_breakpoint_pose,
                                                const Eigen::Matrix4d& ref_breakpoint_pose,
                                                const BreakpointClouds& clouds, double& fitness, double& overlap,
                                                Eigen::Matrix4d& transform) {
  const auto start = Clock::now();
  using XyzCloud = pcl::PointCloud<pcl::PointXYZ>;
  XyzCloud::Ptr source(new XyzCloud), target(new XyzCloud);
  // GROR aligns the finer clouds, but its result is scored on the coarser ones with the same
  // threshold as method1.
  pcl::copyPointCloud(*clouds.cur_ds1, *source);
  pcl::copyPointCloud(*clouds.ref_ds1, *target);
  // Without key points there is nothing to align; the identity is judged
  // like any other result.
  const Eigen::Matrix4d gror_transform = gror_align(source, target);

  // How far the GROR result lies from the pose guess.
  const double distance =
      (rigid_inverse(ref_breakpoint_pose) * gror_transform * cur_breakpoint_pose).block<3, 1>(0, 3).norm();
  spdlog::info("rough gror. temp_transform_rough_gror_dist: {}", distance);
  // The distance is between the moved current breakpoint and the reference breakpoint; a heading
  // difference alone does not count. A result 12 m away is dropped, which leaves the starting
  // scores of 1000 and 0.1 and so also rules out refinement.
  if (distance < kGrorMaxDistance_m) {
    double f = 0.0, o = 0.0;
    calculate_fitness_score(moved(*clouds.cur_ds2, gror_transform), clouds.ref_tree_ds2, kRoughThreshold, f, o);
    spdlog::info("rough gror. fitness_score_rough: {}, overlap_rate_rough: {}", f, o);
    keep_if_more_overlap(f, o, gror_transform, fitness, overlap, transform);
  }
  spdlog::info("breakpoint_rough_gror_time_diff: {}", seconds_since(start));
}

void Breakpoint::calculate_transform_refined(const Eigen::Matrix4d& /*cur_breakpoint_pose*/,
                                             const Eigen::Matrix4d& /*ref_breakpoint_pose*/,
                                             const BreakpointClouds& clouds, double& fitness, double& overlap,
                                             Eigen::Matrix4d& transform) {
  const auto start = Clock::now();
  // The current cloud is moved by the rough result first, so the point-to-plane step can start
  // from identity and its correction is multiplied on the left.
  const pcl::PointCloud<pcl::PointXYZI> source = with_intensity(moved(*clouds.cur_ds1, transform));
  const pcl::PointCloud<pcl::PointXYZI> target = with_intensity(*clouds.ref_ds1);
  const Eigen::Matrix4d correction = point2plane_icp_refine(source, target, Eigen::Matrix4d::Identity());
  transform = correction * transform;
  // Overwrites the rough scores whether or not they improved. They come from the finer clouds and
  // the tighter threshold, so they are not directly comparable with the rough ones.
  calculate_fitness_score(moved(*clouds.cur_ds1, transform), clouds.ref_tree_ds1, kRefinedThreshold, fitness,
                          overlap);
  spdlog::info("fitness_score_refined: {}, overlap_rate_refined: {}", fitness, overlap);
  spdlog::info("breakpoint_refined_time_diff: {}", seconds_since(start));
}

// Runs both methods from the same starting scores on shared clouds, each refined if its rough
// result is good enough, then chooses one and applies the acceptance bounds.
void Breakpoint::calculate_transform(const Eigen::Matrix4d& cur_breakpoint_pose,
                                     const MergeCloud::ConstPtr& cur_breakpoint_cloud,
                                     const Eigen::Matrix4d& ref_breakpoint_pose,
                                     const MergeCloud::ConstPtr& ref_breakpoint_cloud) {
  spdlog::info("calculate_transform()");
  BreakpointClouds clouds;
  prepare_breakpoint_clouds(cur_breakpoint_cloud, ref_breakpoint_cloud, clouds);
  spdlog::info("ref_breakpoint_cloud_ds1->points.size() = {}", clouds.ref_ds1->size());
  spdlog::info("ref_breakpoint_cloud_ds2->points.size() = {}", clouds.ref_ds2->size());
  spdlog::info("cur_breakpoint_cloud_ds1->points.size() = {}", clouds.cur_ds1->size());
  spdlog::info("cur_breakpoint_cloud_ds2->points.size() = {}", clouds.cur_ds2->size());
  // Processing goes on, but each score against an empty reference has overlap 0, so both methods
  // keep their starting scores and nothing is accepted.
  if (clouds.ref_ds1->empty())
    spdlog::error("ref_breakpoint_cloud is empty: every current point counts as an outlier");
  spdlog::info("check cloud size done");

  spdlog::info("method1");
  double f1 = kStartFitness, o1 = kStartOverlap;
  Eigen::Matrix4d t1 = Eigen::Matrix4d::Identity();
  calculate_transform_rough(cur_breakpoint_pose, ref_breakpoint_pose, clouds, f1, o1, t1);
  if (refinement_wanted(f1, o1))
    calculate_transform_refined(cur_breakpoint_pose, ref_breakpoint_pose, clouds, f1, o1, t1);

  spdlog::info("method2");
  double f2 = kStartFitness, o2 = kStartOverlap;
  Eigen::Matrix4d t2 = Eigen::Matrix4d::Identity();
  calculate_transform_rough_gror(cur_breakpoint_pose, ref_breakpoint_pose, clouds, f2, o2, t2);
  if (refinement_wanted(f2, o2))
    calculate_transform_refined(cur_breakpoint_pose, ref_breakpoint_pose, clouds, f2, o2, t2);

  // Overlap alone picks the method, and a tie goes to method2. If neither found a candidate, both
  // stand at 0.1 and method2 is chosen with fitness 1000, which the test below turns down.
  const bool use_method1 = o2 < o1;
  spdlog::info(use_method1 ? "breakpoint use method1" : "breakpoint use method2");
  const double f = use_method1 ? f1 : f2;
  const double o = use_method1 ? o1 : o2;
  // Only the chosen result is tested; the other one is not tried in its place. Since a rejection
  // writes nothing, a reused object needs reset() beforehand, or succeed and transform may still
  // tell of an earlier call.
  if (f <= kAcceptFitness && o >= kAcceptOverlap) {
    succeed = true;
    transform = use_method1 ? t1 : t2;
    spdlog::info("breakpoint_succeed");
  }
}

}  // namespace mapmerge
