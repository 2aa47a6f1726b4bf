// Loop verification: the odometry consistency of a loop, the vertical room
// around its candidate, registration against the candidate's submap and the
// acceptance into the pending loop lists.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>

#include <pcl/common/transforms.h>
#include <spdlog/spdlog.h>
#include <sophus/se3.hpp>

#include "backend/CeresAutoDiffPoseGraph.h"
#include "backend/point2plane_icp.h"
#include "wembo_refine/LoopDescriptorDb.h"
#include "loop/registration_overlap.h"
#include "run/MappingProcess.h"
#include "util/inline_helpers.h"
#include "util/quat_to_euler_rpy.h"

namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Half width of the square examined around the candidate, its grid cells and
// the vertical bands next to the sensor that do not count as floor or ceiling.
constexpr double kClearanceHalfWidth = 3.0;
// Ten cells of 0.6 span the 6.0 wide square; the width, the cell size and the cell count must
// change together.
constexpr double kClearanceCell = 0.6;
constexpr int kClearanceCells = 10;
constexpr double kBodyBand = 0.5;
constexpr std::size_t kMinClearanceCells = 10;
// When neither floor nor ceiling is seen in enough cells, the vertical limit becomes 20 + 20 - 1 =
// 39, which is loose rather than refusing.
constexpr double kUnseenClearance = 20.0;
// Squared, so it corresponds to a distance of 10. It feeds a logged score only and decides
// nothing.
constexpr double kFitnessSquaredDistance = 100.0;

// Upper middle of the values after a partial sort; the default when fewer than
// kMinClearanceCells cells gave one.
double clearance_median(std::vector<double>& values) {
  // Ten values are just enough and give index 5, the sixth smallest. The partial sort reorders the
  // caller's vector.
  if (values.size() < kMinClearanceCells) return kUnseenClearance;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

// Sensor-to-body transform as a 4x4 matrix. Its inverse turns the sensor poses of the key frames
// into body poses before a loop is queued.
Eigen::Matrix4d MappingProcess::extrinsic_matrix() const {
  Eigen::Matrix4d e = Eigen::Matrix4d::Identity();
  e.topLeftCorner<3, 3>() = extrinsic_rot;
  e.topRightCorner<3, 1>() = extrinsic_t;
  return e;
}

// Tests whether odometry can absorb the loop, given as the pose of key frame b seen from a. A pose
// graph is optimised with the loop edge added, then each step between neighbouring key frames is
// compared with its original. A wrong loop has to bend some steps too far. The poses passed in are
// not changed.
bool MappingProcess::check_loop_consistency(const PoseList& key_poses, int a, int b, const Eigen::Matrix4d& loop,
                                            bool distance_check, bool in_gnss_area) const {
  if (!in_range(a, key_poses.size()) || !in_range(b, key_poses.size())) {
    spdlog::warn("loop consistency: key frame {} or {} outside the {} key poses", a, b, key_poses.size());
    return false;
  }
  if (distance_check) {
    const double limit = params.max_dist_in_xy_axis * (in_gnss_area ? 2.0 : 1.0);
    // Compares the position of a with the place where the loop puts b, along the map axes. GNSS
    // areas double the x and y limits but not the z limit.
    const Eigen::Vector3d d = key_poses[a].topRightCorner<3, 1>() - (key_poses[a] * loop).topRightCorner<3, 1>();
    if (std::abs(d.x()) > limit) {
      spdlog::debug("too big distance in x-axis: {}", d.x());
      return false;
    }
    if (std::abs(d.y()) > limit) {
      spdlog::debug("too big distance in y-axis: {}", d.y());
      return false;
    }
    if (!params.disable_z_axis_limit && std::abs(d.z()) > params.max_dist_in_z_axis) {
      spdlog::debug("too big distance in z-axis: {}", d.z());
      return false;
    }
  }

  const std::size_t n = key_poses.size();
  CeresAutoDiffPoseGraph graph;
  // Vertices are added in key-frame order, so a and b can be used directly as vertex numbers and
  // the result can be compared index by index.
  for (const Eigen::Matrix4d& pose : key_poses) graph.addVertex(Eigen::Affine3d(pose));
  graph.addEdge(a, b, Eigen::Affine3d(loop));
  graph.optimize();
  const auto optimised = graph.getAllVertices();
  // The loop below indexes both lists with the same k, so a result of another length is refused.
  if (optimised.size() != n) return false;

  // Limits per step, in radians and map units. An error of 1.0 spread evenly over 10 steps is 0.1
  // each and fails, while over 40 steps it is 0.025 each and passes.
  const double max_rotation = in_gnss_area ? 0.02 : 0.01;
  const double max_translation = in_gnss_area ? 0.1 : 0.05;
  for (std::size_t k = 1; k < n; ++k) {
    const Eigen::Matrix4d odometry = key_poses[k - 1].inverse() * key_poses[k];
    const Eigen::Matrix4d bent = (optimised[k - 1].inverse() * optimised[k]).matrix();
    // Identity when optimisation left this step as it was; what remains is the bend of this step
    // alone.
    const Eigen::Matrix4d d = odometry.inverse() * bent;
    // Sophus needs a unit quaternion, and rounding in the matrix products can leave it slightly
    // off.
    const Eigen::Quaterniond q = Eigen::Quaterniond(Eigen::Matrix3d(d.topLeftCorner<3, 3>())).normalized();
    const Sophus::SE3<double>::Tangent xi = Sophus::SE3<double>(q, Eigen::Vector3d(d.topRightCorner<3, 1>())).log();
    // The Sophus tangent holds translation in its first three entries and rotation in its last
    // three.
    const double omega = xi.tail<3>().norm();
    const double upsilon = xi.head<3>().norm();
    // Written as a negated "within limits" so that NaN from a failed optimisation counts as
    // inconsistent.
    if (!(omega < max_rotation && upsilon < max_translation)) {
      spdlog::error("{0} {1}", omega, upsilon);
      return false;
    }
  }
  return true;
}

// Estimates the free height below and above a position from the submap. Points in a square around
// it are sorted into a grid, split at the sensor's height, and medians over the cells keep a few
// odd cells from deciding the result.
MappingProcess::VerticalClearance MappingProcess::estimate_vertical_clearance(
    const pcl::PointCloud<pcl::PointXYZI>& submap, const Eigen::Vector3d& position) const {
  struct Cell {
    bool used = false;
    float min_z = 0.0f;
    float max_z = 0.0f;
    void add(float z) {
      // The first height sets both bounds; otherwise the initial 0 would be mistaken for a
      // measured extreme.
      min_z = used ? std::min(min_z, z) : z;
      max_z = used ? std::max(max_z, z) : z;
      used = true;
    }
  };
  std::array<Cell, kClearanceCells * kClearanceCells> lower{}, upper{};
  const float px = static_cast<float>(position.x());
  const float py = static_cast<float>(position.y());
  const float pz = static_cast<float>(position.z());
  const float half = static_cast<float>(kClearanceHalfWidth);
  for (const auto& point : submap) {
    const float x = point.x - px, y = point.y - py, z = point.z - pz;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) continue;
    if (!(x > -half && x < half && y > -half && y < half)) continue;
    // x = 1.0 gives 4.0 / 0.6 = 6.67, so column 6. The upper clamp keeps rounding at the far edge
    // from producing index 10.
    const int column = std::min(kClearanceCells - 1, static_cast<int>(std::floor((x + kClearanceHalfWidth) / kClearanceCell)));
    const int row = std::min(kClearanceCells - 1, static_cast<int>(std::floor((y + kClearanceHalfWidth) / kClearanceCell)));
    auto& grid = z > 0.0f ? upper : lower;
    grid[column * kClearanceCells + row].add(z);
  }

  std::vector<double> floors, ceilings;
  for (int column = 0; column < kClearanceCells; ++column)
    for (int row = 0; row < kClearanceCells; ++row) {
      const Cell& below = lower[column * kClearanceCells + row];
      if (below.used) {
        // Something near the sensor's height hides what lies under and above it.
        if (below.max_z > -kBodyBand) continue;
        // Heights are relative to the sensor, so the lowest point is negated to give a positive
        // distance to the floor.
        floors.push_back(-static_cast<double>(below.min_z));
      }
      const Cell& above = upper[column * kClearanceCells + row];
      // A cell with nothing below the sensor can still give a ceiling height, but one with a point
      // less than 0.5 above the sensor is left out.
      if (above.used && !(above.min_z < kBodyBand)) ceilings.push_back(above.max_z);
    }

  VerticalClearance clearance;
  clearance.floor = clearance_median(floors);
  clearance.ceiling = clearance_median(ceilings);
  // A floor 1.5 below and a ceiling 2.0 above give a limit of 2.5 for the vertical shift of a
  // loop.
  clearance.z_limit = clearance.floor + clearance.ceiling - 1.0;
  spdlog::debug("body_to_floor_height: {}", clearance.floor);
  spdlog::debug("ceiling_to_body_height: {}", clearance.ceiling);
  spdlog::debug("dynamic_max_dist_diff_in_z_axis: {}", clearance.z_limit);
  return clearance;
}

// Refines a descriptor match on the plane clouds of its two key frames. When something it needs is
// absent it returns with rotation and translation untouched, and verification goes on with the
// descriptor estimate.
void MappingProcess::refine_descriptor_loop(int key_index, int candidate_index, const PoseList& key_poses,
                                            Eigen::Matrix3d& rotation, Eigen::Vector3d& translation) const {
  if (!loop_descriptor_db) {
    spdlog::warn("loop refinement skipped: no descriptor store");
    return;
  }
  const auto& planes = loop_descriptor_db->plane_clouds();
  const auto usable = [&](int k) { return in_range(k, planes.size()) && in_range(k, key_poses.size()) && planes[k]; };
  if (!usable(key_index) || !usable(candidate_index)) {
    spdlog::warn("loop refinement skipped: key frame {} or {} has no plane cloud", key_index, candidate_index);
    return;
  }
  // Both plane clouds are brought into the map frame with their own key poses, so the refined
  // transform remains a map-frame correction like the one passed in.
  const auto source = transform_feature_cloud(*planes[key_index], key_poses[key_index]);
  const auto target = transform_feature_cloud(*planes[candidate_index], key_poses[candidate_index]);
  const LoopDescriptorConfig& config = loop_descriptor_db->config();
  point2plane_icp_verify(config.normal_threshold, config.dis_threshold, source, target, translation, rotation);
}

// Takes a hypothesis through all checks and queues it only if each one passes. The consistency
// check comes before the registration, so an implausible loop costs no alignment. A refusal
// changes neither the pending lists nor last_loop_time.
bool MappingProcess::verify_loop_candidate(const LoopHypothesis& h, const PoseList& frame_poses,
                                           const PoseList& key_poses, const std::vector<std::int32_t>& key_ids) {
  const int i = h.key_index;
  const int c = h.candidate_index;
  const std::size_t n = std::min(key_poses.size(), key_ids.size());
  if (!in_range(i, n) || !in_range(c, n) || !h.key_cloud) {
    spdlog::warn("loop {}-{} refused: key frame outside the {} key poses or no key-frame cloud", i, c, n);
    return false;
  }

  Eigen::Matrix3d rotation = h.rotation;
  Eigen::Vector3d translation = h.translation;
  if (h.by_descriptor) {
    spdlog::debug("Detect loop by STD: {0}-{1}, with score: {2}", i, c, h.score);
    refine_descriptor_loop(i, c, key_poses, rotation, translation);
  } else {
    spdlog::debug("search loop by Euclidean distance: {0}-{1}", i, c);
  }
  Eigen::Matrix4d relative = Eigen::Matrix4d::Identity();
  relative.topLeftCorner<3, 3>() = rotation;
  relative.topRightCorner<3, 1>() = translation;

  KeyCloudPtr submap = h.euclidean_submap;
  // A distance-based hypothesis brings the submap it was registered against. Otherwise one is
  // built around the candidate, clipped to the route: c = 2, near = 5 and n = 20 give key frames 0
  // to 7. A negative setting can make the range empty, hence the empty cloud.
  if (!submap || submap->empty()) {
    const int near = params.near_key_frame_num;
    const int first = std::max(0, c - near);
    const int last = std::min(static_cast<int>(n) - 1, c + near);
    submap = first <= last ? build_submap(frame_poses, key_ids[first], key_ids[last])
                           : KeyCloudPtr(new pcl::PointCloud<pcl::PointXYZI>());
  }

  const VerticalClearance clearance =
      estimate_vertical_clearance(*submap, key_poses[c].topRightCorner<3, 1>());

  // relative acts on map-frame points, so key frame i is corrected first and then expressed in the
  // frame of candidate c, the form the pose-graph edge expects.
  const Eigen::Matrix4d loop = key_poses[c].inverse() * relative * key_poses[i];
  auto started = Clock::now();
  const bool consistent =
      check_loop_consistency(key_poses, c, i, loop, params.loop_verification_distance_check, h.in_gnss_area);
  spdlog::debug("loop verification time cost: {}", elapsed_ms(started));
  if (!consistent) {
    spdlog::debug("not a loop");
    return false;
  }

  started = Clock::now();
  // Starts from the hypothesis rather than from identity. The overlap check and the queued pose
  // both use this result.
  const Eigen::Affine3d registered_pose = point2plane_icp_align(*h.key_cloud, *submap, Eigen::Affine3d(relative));
  spdlog::debug("icp time cost: {}", elapsed_ms(started));
  pcl::PointCloud<pcl::PointXYZI> registered;
  pcl::transformPointCloud(*h.key_cloud, registered, registered_pose.matrix().cast<float>());

  started = Clock::now();
  spdlog::debug("icp fitness score: {}", compute_fitness_score(registered, *submap, kFitnessSquaredDistance));
  spdlog::debug("time cost: {}", elapsed_ms(started));

  double roll = 0.0, pitch = 0.0, yaw = 0.0;
  quat_to_euler_rpy(Eigen::Quaterniond(registered_pose.rotation()), roll, pitch, yaw);
  const double to_degrees = 180.0 / M_PI;
  // The limits are compared in degrees, while the conversion above returns radians.
  roll *= to_degrees;
  pitch *= to_degrees;
  yaw *= to_degrees;
  spdlog::debug("relative rpy: {} {} {}", roll, pitch, yaw);
  spdlog::debug("relative translation: {} {} {}", translation.x(), translation.y(), translation.z());

  if (std::abs(roll) > params.max_rot_diff_in_roll || std::abs(pitch) > params.max_rot_diff_in_pitch) return false;
  if (std::abs(yaw) > params.max_rot_diff_in_yaw) {
    spdlog::debug("too big rotation in yaw");
    return false;
  }
  if (std::abs(translation.x()) > params.max_dist_diff_in_xy_axis) {
    spdlog::debug("too big relative translation in x-axis");
    return false;
  }
  if (std::abs(translation.y()) > params.max_dist_diff_in_xy_axis) {
    spdlog::debug("too big relative translation in y-axis");
    return false;
  }
  // The vertical limit comes from the room measured around the candidate, unlike the fixed x and y
  // limits, so a low space allows less shift than a tall one.
  if (!params.disable_z_axis_limit && std::abs(translation.z()) > clearance.z_limit) {
    spdlog::debug("too big relative translation in z-axis");
    return false;
  }

  const double ratio_threshold =
      h.in_gnss_area ? params.matched_points_ratio_threshold_in_gps : params.matched_points_ratio_threshold;
  if (!check_matched_ratio(*h.key_cloud, registered, *submap, ratio_threshold, kLoopMatchSquaredDistance)) {
    spdlog::debug("bad registration...");
    return false;
  }

  spdlog::debug("add loop observations...");
  // Set only on acceptance. detect_loops measures loop_closure_duration from this time, so a
  // refused candidate does not delay the next search.
  last_loop_time = h.key_time;
  const Eigen::Matrix4d e_inv = extrinsic_matrix().inverse();
  const Eigen::Matrix4d corrected_body = registered_pose.matrix() * key_poses[i] * e_inv;
  const Eigen::Matrix4d candidate_body = key_poses[c] * e_inv;
  {
    std::lock_guard<std::mutex> lock(loop_pairs_mutex);
    // Pose ids, not key indices, with the candidate first. The queued pose follows the same
    // direction: body i seen from body c.
    pending_loop_pairs.emplace_back(key_ids[c], key_ids[i]);
    pending_loop_scores.push_back(h.score);
    pending_loop_poses.push_back(candidate_body.inverse() * corrected_body);
  }
  return true;
}
