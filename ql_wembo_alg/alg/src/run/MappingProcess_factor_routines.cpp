// Constraints of the run's pose graph besides the odometry chain: GNSS
// factors of key frames, loop pairs, hand factors, gravity factors of still
// periods and control-point priors.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <utility>

#include <Eigen/SVD>
#include <spdlog/spdlog.h>

#include "backend/PoseGraph.h"
#include "frontend/ImuProcess.h"
#include "run/MappingProcess.h"
#include "util/quat_to_euler_rpy.h"
#include "wembo_refine/mapping_run_state.h"

namespace {

// Scales an averaged accelerometer reading given in units of g to m/s². A mean of (0, 0, 1)
// becomes (0, 0, 9.81).
constexpr double kGravity_m_s2 = 9.81;
constexpr std::size_t kGravitySamples = 200;
constexpr double kMinGnssGap_s = 0.05;
const Eigen::Vector3d kPriorVariances(1e-6, 1e-6, 1e-6);
const Eigen::Vector3d kGravityPriorVariances(1e-9, 1e-9, 1e-9);

// Rotation factor of the polar decomposition of a linear part.
Eigen::Matrix3d polar_rotation(const Eigen::Matrix3d& m) {
  // For m = U S Vᵀ the closest orthogonal matrix is U Vᵀ, so scale and shear that crept into a
  // pose drop out. An already orthonormal m comes back unchanged up to rounding.
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d r = svd.matrixU() * svd.matrixV().transpose();
  // A negative determinant means a reflection. Eigen sorts singular values in decreasing order, so
  // flipping the last column of U changes the weakest direction and gives the nearest proper
  // rotation.
  if (r.determinant() < 0.0) {
    Eigen::Matrix3d u = svd.matrixU();
    u.col(2) = -u.col(2);
    r = u * svd.matrixV().transpose();
  }
  return r;
}

}  // namespace

// Adds at most one GNSS position edge for the scan being processed. Each gate returns early and
// leaves the counters and last_gnss_record as they were. It must run after the scan's vertex has
// joined the graph and before its pose is appended to poses, because poses.size() serves as the
// vertex number.
void MappingProcess::add_gps_factor(double scan_time) {
  const double base = lidar_base_time.load();
  // This is the straight-line distance between the first and the last stored pose, not the length
  // of the path between them.
  if (poses.empty() || (poses.front().inverse() * poses.back()).block<3, 1>(0, 3).norm() <
                           static_cast<double>(params.AdjacentLaserPoseDis)) {
    spdlog::info("add_gps_factor break1. curr_scan_time - lidar_base_time: {0}", scan_time - base);
    return;
  }
  GpsData fix;
  const bool gps_available = gnss_process.interpolate_gps(scan_time, fix, true, true);
  double motor_angle = 0.0;
  bool motor_available = true;
  const std::int32_t type = product_type.load();
  // Type 1 needs a record at the scan time as well as a fix, and its value becomes the angle of
  // the edge. Types 0, 2 and 3 keep the angle at 0, and other types get no factor.
  if (type == 1) {
    MarkInfo record;
    motor_available = gnss_process.find_record_at_time(scan_time, record);
    motor_angle = record.value;
  } else if (type != 0 && type != 2 && type != 3) {
    spdlog::info("product_type error: {0}", type);
    return;
  }
  if (!gps_available || !motor_available) {
    spdlog::info("gps_available: {0} motor_available: {1}", gps_available, motor_available);
    return;
  }
  const float dx = fix.x - last_gnss_record.x;
  const float dy = fix.y - last_gnss_record.y;
  const float dz = fix.z - last_gnss_record.z;
  // Either condition rejects the fix: too close in space or too close in time to the last accepted
  // one. A fix 0.04 s after it is dropped however far it lies away.
  if (std::sqrt(dx * dx + dy * dy + dz * dz) < params.AdjacentGpsPoseDis ||
      fix.time - last_gnss_record.time < kMinGnssGap_s) {
    spdlog::info("add_gps_factor break4. curr_scan_time - lidar_base_time: {0}", scan_time - base);
    return;
  }
  // The reference moves only when a fix is accepted. Small steps therefore add up: with a 1 m
  // threshold and fixes 0.4 m apart on a line, the third one passes.
  last_gnss_record = fix;
  last_gnss_frame_count = static_cast<std::int32_t>(poses.size());
  pose_graph->addGpsPositionEdge(static_cast<int>(poses.size()), Eigen::Vector3d(fix.x, fix.y, fix.z),
                                 Eigen::Vector3d(fix.vel_x(), fix.vel_y(), fix.vel_z()), motor_angle, extrinsic_t,
                                 extrinsic_rot, params.gpsAntennaPosVec, params.gpsNoiseVec);
  spdlog::info("add gps factor. curr_scan_time - lidar_base_time: {0} thisGPS.timestamp - lidar_base_time: {1}",
               scan_time - base, fix.time - base);
  if (const double* t = pose_graph->getGpsTrans())
    spdlog::info("enu_slam_trans_cur. p: {}, {}, {}, q: {}, {}, {}, {}", t[0], t[1], t[2], t[3], t[4], t[5], t[6]);
  spdlog::info("gps_lidar_time_offset_cur: {}", pose_graph->getGpsOffset());
  // The counter is still 0 only for the first factor, so the fusion start time is written once.
  if (gnss_fusion_num == 0) gnss_init_fusion_time = scan_time - base;
  ++gnss_fusion_num;
  // The key-frame step reads this flag to decide on its second optimisation.
  gnss_factor_added_flag = true;
}

// Turns the pairs queued under loop_pairs_mutex into graph edges and keeps them in loop_pairs.
// Pairs, scores and poses are cleared together so that their indices keep matching.
void MappingProcess::flush_loop_pairs() {
  std::lock_guard<std::mutex> lock(loop_pairs_mutex);
  if (pending_loop_pairs.empty()) return;
  for (std::size_t k = 0; k < pending_loop_pairs.size(); ++k) {
    const auto& pair = pending_loop_pairs[k];
    loop_pairs.push_back(pair);
    const Eigen::Matrix4d relative =
        k < pending_loop_poses.size() ? pending_loop_poses[k] : Eigen::Matrix4d(Eigen::Matrix4d::Identity());
    pose_graph->addEdge(pair.first, pair.second, Eigen::Affine3d(relative));
  }
  pending_loop_pairs.clear();
  pending_loop_scores.clear();
  pending_loop_poses.clear();
  // Counts flushes, not pairs: three pairs flushed together raise it by one.
  ++loop_count;
  pose_graph_dirty_flag = true;
}

// The caller must have checked that k lies inside the hand lists and that hand_id[k] names a
// stored pose, since nothing is checked here. The offset is added to the pose as it stands now, so
// the target depends on the optimisations done before the call.
void MappingProcess::add_hand_factor(std::size_t k) {
  const std::size_t frame = static_cast<std::size_t>(params.hand_id[k]);
  const Eigen::Vector3d offset(params.hand_addx[k], params.hand_addy[k], params.hand_addz[k]);
  pose_graph->addPositionPrior(static_cast<int>(frame), poses[frame].block<3, 1>(0, 3) + offset, kPriorVariances);
  pose_graph_dirty_flag = true;
}

// Pins the roll and pitch of a frame using the first 200 samples of the deque. With fewer samples,
// or a frame whose pose is not stored yet, no factor is added.
void MappingProcess::add_gravity_factor(std::uint64_t frame_index, const std::deque<ImuSample>& imu_samples) {
  if (imu_samples.size() < kGravitySamples || frame_index >= poses.size()) return;
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  for (std::size_t i = 0; i < kGravitySamples; ++i)
    mean += Eigen::Vector3d(imu_samples[i].acc[0], imu_samples[i].acc[1], imu_samples[i].acc[2]);
  const Eigen::Vector3d a = kGravity_m_s2 * mean / static_cast<double>(kGravitySamples);
  const Eigen::Matrix3d r = polar_rotation(poses[frame_index].block<3, 3>(0, 0));
  // Turns the mean into the world frame and negates it, because a resting accelerometer shows the
  // reaction to gravity. A level frame with mean (0, 0, 1) gives (0, 0, -9.81), which equals the
  // reference and needs no correction.
  const Eigen::Vector3d measured = -r * a;
  const Eigen::Vector3d reference(0.0, 0.0, -kGravity_m_s2);
  // Parallel and antiparallel gravity get a defined rotation (identity, half
  // turn) instead of an axis of 0/0.
  Eigen::Matrix3d correction;
  gravity_alignment_rotation(measured, reference, correction);
  double roll = 0.0, pitch = 0.0, yaw = 0.0;
  quat_to_euler_rpy(Eigen::Quaterniond(correction), roll, pitch, yaw);
  spdlog::debug("roll, pitch, yaw: {} {} {}", roll * 180.0 / M_PI, pitch * 180.0 / M_PI, yaw * 180.0 / M_PI);
  // Both gravity vectors are in the world frame, so the correction multiplies the frame's rotation
  // from the left.
  pose_graph->addRotationPrior(static_cast<int>(frame_index), Eigen::Quaterniond(correction * r).normalized(),
                               kGravityPriorVariances);
  spdlog::info("add gravity factor");
  pose_graph_dirty_flag = true;
}

void print_transform_list(MappingProcess& run, std::vector<MarkPoseConstraint>& corrections) {
  for (const MarkPoseConstraint& c : corrections) {
    const Eigen::Vector3d translation = c.pose.block<3, 1>(0, 3);
    std::cout << "[WEMBO][INFO] "
              << " trans = " << translation << "\n";
    const bool known = c.pose_index >= 0 && static_cast<std::size_t>(c.pose_index) < run.poses.size();
    if (known)
      std::cout << "[WEMBO][INFO] "
                << " poses = "
                << Eigen::Vector3d(run.poses[static_cast<std::size_t>(c.pose_index)].block<3, 1>(0, 3)) << "\n";
    if (run.pose_graph) run.pose_graph->addPositionPrior(c.pose_index, translation, kPriorVariances);
  }
  std::cout << std::flush;
  // Swapping with an empty temporary also releases the storage, which clear() would keep.
  std::vector<MarkPoseConstraint>().swap(corrections);
  run.pose_graph_dirty_flag = true;
}
