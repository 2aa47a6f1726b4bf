/*
 * Gathers the frames leading up to a key frame into one world-frame cloud and uses it for two
 * kinds of loop work. One path moves the cloud into the key frame's coordinates, feeds the loop
 * closer and passes its loops to the optimizer. The other registers the clouds of two given key
 * frames directly and returns their relative pose. A null cloud ends either path before the
 * optimizer or the relative pose is touched.
 */
#include "pipeline/KeyFrameLoops.h"

#include "pipeline/Breakpoint.h"
#include "pipeline/GrorAlign.h"
#include "registration/downsample_voxel_centroid.h"
#include "registration/point2plane_icp.h"

#include <pcl/common/io.h>
#include <pcl/common/transforms.h>
#include <spdlog/spdlog.h>

namespace mapmerge {

namespace {

constexpr int kLocalCloudFrames = 50;
constexpr int kLocalCloudMinFrames = 25;
constexpr std::size_t kLocalCloudMinPoints = 1000;
constexpr double kLocalCloudLeaf_m = 0.1;

}  // namespace

LoopCloud::Ptr key_local_cloud(OpGlobalMap& map, std::uint64_t g) {
  const int data = map.get_key_data_index_at(g);
  const int v = map.get_key_index_at(g);
  const int first = map.get_key_index_at(map.get_first_key_of_data(data));
  LoopCloud::Ptr local(new LoopCloud);
  int used_index = 0;
  // The window stops at 50 frames or at the data set's first key frame, whichever comes sooner.
  // With v = 120 and first = 100 it covers at most 21 frames, which is below the minimum of 25.
  for (int i = v; i > v - kLocalCloudFrames && i >= first; --i) {
    const MergeCloud frame = map.get_cloud_at(static_cast<std::uint64_t>(i));
    // An empty frame uses up a place in the window but does not count towards used_index.
    if (frame.empty()) continue;
    MergeCloud moved;
    pcl::transformPointCloud(frame, moved, map.get_pose_at(static_cast<std::uint64_t>(i)));
    for (const auto& p : moved.points) {
      pcl::PointXYZI r;
      r.x = p.x;
      r.y = p.y;
      r.z = p.z;
      r.intensity = 0.0f;
      local->push_back(r);
    }
    ++used_index;
  }
  downsample_voxel_centroid(*local, kLocalCloudLeaf_m);
  if (used_index < kLocalCloudMinFrames || local->size() < kLocalCloudMinPoints) {
    spdlog::info(
        "loop failed at cloud point num check. data: {}, key id: {}, used_index: {}, ds_local_cloud->size(): {}",
        data, g, used_index, local->size());
    return nullptr;
  }
  return local;
}

void close_loops_at_key(OpGlobalMap& map, OpPoseOptimization& optimizer, OpLoopClosure& closer, std::uint64_t g) {
  const LoopCloud::Ptr local = key_local_cloud(map, g);
  if (!local) return;
  // Into the key frame's own coordinates.
  const Pose4d pose = map.get_pose_at(static_cast<std::uint64_t>(map.get_key_index_at(g)));
  pcl::transformPointCloud(*local, *local, rigid_inverse(pose));

  closer.add_key_frame(g, local);
  closer.process();
  const std::deque<LoopConstraint> loops = closer.get_loops();
  for (const auto& loop : loops) {
    optimizer.add_loop_obs(loop.index0, loop.index1, loop.pose);
    spdlog::info("loop succeeded. from: {}-{}, to: {}-{}", map.get_key_data_index_at(loop.index0), loop.index0,
                 map.get_key_data_index_at(loop.index1), loop.index1);
  }
  if (!loops.empty()) optimizer.optimization();
}

bool register_loop_candidate(OpGlobalMap& map, std::uint64_t a, std::uint64_t b, Pose4d& relative) {
  const LoopCloud::Ptr target = key_local_cloud(map, a);
  if (!target) return false;
  const LoopCloud::Ptr source = key_local_cloud(map, b);
  if (!source) return false;
  pcl::PointCloud<pcl::PointXYZ>::Ptr source_xyz(new pcl::PointCloud<pcl::PointXYZ>);
  pcl::PointCloud<pcl::PointXYZ>::Ptr target_xyz(new pcl::PointCloud<pcl::PointXYZ>);
  pcl::copyPointCloud(*source, *source_xyz);
  pcl::copyPointCloud(*target, *target_xyz);
  const Eigen::Matrix4d coarse = gror_align(source_xyz, target_xyz);
  // The refinement starts from the coarse result and hands back the whole
  // world-frame transform (its correction composed with the coarse one).
  const Eigen::Matrix4d world = point2plane_icp_refine(*source, *target, coarse);
  // Both clouds lie in world coordinates, so world moves key b's placed cloud onto key a's.
  // Applying it to b's pose gives the corrected pose of b, and the inverse of a's pose expresses
  // that relative to a. With world at the identity, the result is the relation the current poses
  // already give.
  relative = rigid_inverse(map.get_key_pose_at(a)) * world * map.get_key_pose_at(b);
  return true;
}

}  // namespace mapmerge
