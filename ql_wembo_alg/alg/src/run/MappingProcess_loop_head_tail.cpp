// The run's last loop search: the tail of the route against its head.
#include <array>
#include <cmath>
#include <mutex>

#include <pcl/common/transforms.h>
#include <pcl/filters/voxel_grid.h>
#include <spdlog/spdlog.h>

#include "backend/point2plane_icp.h"
#include "registration/normal_icp.h"
#include "loop/registration_overlap.h"
#include "run/MappingProcess.h"
#include "wembo_refine/LoopDescriptorDb.h"

namespace {

using Cloud = pcl::PointCloud<pcl::PointXYZI>;

// Edge length of the voxels, in the units of the clouds, used on all three axes before the
// fallback registration.
constexpr float kHeadTailLeaf = 0.2f;
// Yaw guesses of the registration search, in radians, tried in this order.
constexpr std::array<double, 3> kYawGuesses = {0.0, -15.0, 15.0};

// Works on a copy because the filter takes its input through a shared pointer; the caller's submap
// stays at full density for the later refinement and overlap check. Each occupied voxel leaves one
// averaged point.
Cloud::Ptr voxel_thinned(const Cloud& cloud) {
  Cloud::Ptr input(new Cloud(cloud));
  Cloud::Ptr out(new Cloud);
  pcl::VoxelGrid<pcl::PointXYZI> grid;
  grid.setLeafSize(kHeadTailLeaf, kHeadTailLeaf, kHeadTailLeaf);
  grid.setInputCloud(input);
  grid.filter(*out);
  return out;
}

}  // namespace

// Looks for one loop between the first and last key frames, by descriptors first and by
// registration from several start poses if that yields nothing. Either way the result is a
// map-frame correction of the tail, which must pass the consistency check and the overlap check
// before it is queued. Every early return leaves the pending lists untouched.
void MappingProcess::detect_head_tail_loop() {
  spdlog::debug("Detect loop closure at head and tail...");
  // The loop-closure thread has ended: nothing else reads or writes the lists.
  const PoseList& key_poses = lidar_key_poses;
  const std::vector<std::int32_t>& ids = key_frame_indices;
  // The shorter list sets the count, so an index below n is valid in both.
  const int n = static_cast<int>(std::min(key_poses.size(), ids.size()));
  const int last = n - 1;
  // Reach of each end in key frames. With near_key_frame_num = 5, g is 10: the head is ids[0] to
  // ids[10], the tail ids[last - 10] to ids[last], and a route of fewer than 11 key frames is left
  // alone.
  const int g = 2 * params.near_key_frame_num;
  if (n == 0 || g < 0 || g > last) return;

  const int head_end = ids[g];
  const int tail_start = ids[last - g];
  // Pairs hold pose ids, so they are compared with ids and not with key indices. A known loop that
  // already ties the two ends together makes this search unnecessary.
  for (const auto& [older, newer] : loop_pairs)
    if (older < head_end && newer > tail_start) return;

  const KeyCloudPtr tail = build_submap(lidar_poses, tail_start, ids[last]);
  const KeyCloudPtr head = build_submap(lidar_poses, ids[0], head_end);
  const Eigen::Matrix4d& first_pose = key_poses[0];
  const Eigen::Matrix4d& last_pose = key_poses[last];

  // Both submaps are already in the map frame, so the descriptor store sees
  // them with identity poses: its relative pose is then a correction in the
  // map frame, as the registration search below gives one.
  const PoseList placed(2, Eigen::Matrix4d::Identity());
  // Moves tail points, already in the map frame, onto the head. Both branches below fill this same
  // matrix.
  Eigen::Matrix4d correction = Eigen::Matrix4d::Identity();
  double score = 0.0;
  {
    // A store of its own keeps the numbering small: the head goes in first as frame 0, so its
    // plane cloud is entry 0 and the tail's is entry 1. Swapping the two generate calls would swap
    // source and target in the verification.
    LoopDescriptorDb store(params.loop_descriptor_config);
    std::vector<LoopDescriptor> head_descriptors, tail_descriptors;
    store.generate_descriptors(head, head_descriptors);
    store.add_descriptors(head_descriptors);
    store.generate_descriptors(tail, tail_descriptors);
    LoopResult result;
    RelativePose relative;
    std::vector<LoopDescriptorPair> pairs;
    store.search_loop(tail_descriptors, placed, result, relative, pairs);
    // A negative frame_id means no match. A match without both plane clouds also falls through to
    // the registration search.
    if (result.frame_id >= 0 && store.plane_clouds().size() >= 2 && store.plane_clouds()[0] &&
        store.plane_clouds()[1]) {
      const LoopDescriptorConfig& config = store.config();
      point2plane_icp_verify(config.normal_threshold, config.dis_threshold, store.plane_clouds()[1],
                             store.plane_clouds()[0], relative.translation, relative.rotation);
      correction.topLeftCorner<3, 3>() = relative.rotation;
      correction.topRightCorner<3, 1>() = relative.translation;
      score = result.score;
      spdlog::debug("Detect loop by STD: {0}-{1}, with score: {2}", last, 0, score);
    } else {
      Eigen::Matrix4d offset = Eigen::Matrix4d::Identity();
      // Pure translation that puts the last key position on the first, so registration starts with
      // the ends overlapping. First at (0, 0, 0) and last at (4, -3, 1) give (-4, 3, -1).
      offset.topRightCorner<3, 1>() = first_pose.topRightCorner<3, 1>() - last_pose.topRightCorner<3, 1>();
      const loop_icp::NormalCloud::Ptr head_cloud = loop_icp::with_normals(*voxel_thinned(*head));
      loop_icp::NormalCloud moved_tail;
      pcl::transformPointCloudWithNormals(*loop_icp::with_normals(*voxel_thinned(*tail)), moved_tail,
                                          offset.cast<float>());
      const loop_icp::IcpSettings settings{3.0, 50, 1e-4, false};
      // Starting at zero with a strict comparison means a converged guess without a single close
      // point is never taken, and on a tie the earlier guess stays.
      int best_matches = 0;
      for (const double yaw : kYawGuesses) {
        Eigen::Matrix4d turn = Eigen::Matrix4d::Identity();
        turn.topLeftCorner<3, 3>() = Eigen::Quaterniond(std::cos(yaw / 2.0), 0.0, 0.0, std::sin(yaw / 2.0)).toRotationMatrix();
        loop_icp::NormalCloud::Ptr source(new loop_icp::NormalCloud);
        pcl::transformPointCloudWithNormals(moved_tail, *source, turn.cast<float>());
        const loop_icp::IcpResult icp = loop_icp::register_with_normals(source, head_cloud, settings);
        if (!icp.converged) continue;
        const int matches = count_close_points(*icp.aligned, *head_cloud, kLoopMatchSquaredDistance);
        if (matches > best_matches) {
          best_matches = matches;
          // Read from right to left: shift, turn, then the registration result, the same order in
          // which the source points were moved. The product therefore applies to the original
          // tail.
          correction = icp.transform * turn * offset;
        }
      }
      if (best_matches == 0) return;
      spdlog::debug("search loop by Euclidean distance: {0}-{1}", last, 0);
    }
  }

  // Pose of the last key frame as seen from the first, after the correction. With an identity
  // correction it is simply the odometry between the two.
  const Eigen::Matrix4d loop = first_pose.inverse() * correction * last_pose;
  // The distance limits are off here, so the verdict rests on how much the loop bends the
  // key-frame chain, with the tighter limits used outside GNSS areas.
  if (!check_loop_consistency(key_poses, 0, last, loop, false, false)) {
    spdlog::debug("not a loop");
    return;
  }
  // The full submaps are aligned again, starting from the correction found above; the refined pose
  // replaces it from here on.
  const Eigen::Affine3d refined = point2plane_icp_align(*tail, *head, Eigen::Affine3d(correction));
  Cloud after;
  pcl::transformPointCloud(*tail, after, refined.matrix().cast<float>());
  if (!check_matched_ratio(*tail, after, *head, params.matched_points_ratio_threshold, kLoopMatchSquaredDistance)) {
    spdlog::debug("bad registration...");
    return;
  }
  spdlog::debug("add loop observations...");
  const Eigen::Matrix4d e_inv = extrinsic_matrix().inverse();
  // Key poses are sensor poses, body pose times extrinsic, so multiplying by the inverse extrinsic
  // on the right gives the body pose.
  const Eigen::Matrix4d corrected_body = refined.matrix() * last_pose * e_inv;
  // The three lists are matched by position, so one lock covers all three appends. The score stays
  // 0 when the registration search found the loop.
  std::lock_guard<std::mutex> lock(loop_pairs_mutex);
  pending_loop_pairs.emplace_back(ids[0], ids[last]);
  pending_loop_scores.push_back(score);
  pending_loop_poses.push_back((first_pose * e_inv).inverse() * corrected_body);
}
