// The optimisation stage: the key-frame trajectory of all data sets becomes
// one pose graph (marks and RTK fixes of geo-referenced data sets, breakpoint
// edges of chains), then every key frame with a plausible partner is handed
// to the loop closer with the cloud around it, and each key frame that found
// loops is followed by a solve.
#include "mapmerge_opt/mapmerge_opt.h"

#include "loop/LcConfig.h"
#include "loop/LoopClosure.h"
#include "map/OpGlobalMap.h"
#include "optimization/PoseOptimization.h"
#include "pipeline/KeyFrameLoops.h"

#include "qldata_codec/Mark_point_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Rtk_qldata_pack.h"

#include <pcl/kdtree/kdtree_flann.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdlib>

namespace {

// A key frame looks for partners within this distance of its origin position.
constexpr float kNeighbourRadius_m = 30.0f;
// An RTK fix is kept when it is a fixed solution more than this far from the
// last kept one.
constexpr std::int32_t kRtkFixedSolution = 4;
constexpr double kRtkMinSpacing_m = 3.0;

template <class Pack>
const Pack* sub_pack(const Qldata_pack* pack, QLDATA_SUB_FILE_TYPE type) {
  return pack ? dynamic_cast<const Pack*>(pack->get_sub_data_ptr_by_type(type))
              : nullptr;
}

std::deque<double> mark_times(const Qldata_pack* pack) {
  std::deque<double> times;
  if (const auto* marks =
          sub_pack<Mark_point_qldata_pack>(pack, QLDATA_MARK_POINT))
    for (const auto& row : marks->dq_mark_point_data)
      times.push_back(row.timestamp);
  return times;
}

// Fixed solutions in time order, each more than kRtkMinSpacing_m from the
// one kept before it (the first from the origin).
std::deque<double> rtk_times(const Qldata_pack* pack) {
  std::deque<double> times;
  const auto* rtk = sub_pack<Rtk_qldata_pack>(pack, QLDATA_RTK);
  if (!rtk)
    return times;
  double last_time = 0.0;
  Eigen::Vector3d last_position = Eigen::Vector3d::Zero();
  for (const auto& row : rtk->dq_rtk_data) {
    if (row.timestamp < last_time || row.status != kRtkFixedSolution)
      continue;
    const Eigen::Vector3d position(row.x, row.y, row.z);
    if (!((position - last_position).norm() > kRtkMinSpacing_m))
      continue;
    times.push_back(row.timestamp);
    last_time = row.timestamp;
    last_position = position;
  }
  return times;
}

}  // namespace

int mapmerge_opt::process_optimization(OpGlobalMap* global_map,
                                       OpPoseOptimization* pose_optimization,
                                       mapmerge::OpLoopClosure* loop_closure,
                                       const mapmerge::LcConfig& lc_config) {
  spdlog::info("process_optimization start");
  const auto cancelled = [this] {
    if (!cancel_requested())
      return false;
    spdlog::info("cancel");
    return true;
  };
  if (progress_callback) {
    if (cancelled())
      return 100;
    report_progress(30.0f);
  }

  spdlog::info("pose_optimization start");
  // The graph's nodes are the key frames.
  bool use_key_frame = true;
  if (auto* real = dynamic_cast<PoseOptimization*>(pose_optimization)) {
    real->pose_graph_use_key_frame = true;
    use_key_frame = real->pose_graph_use_key_frame;
  }
  spdlog::info("pose_optimization.pose_graph_use_key_frame: {}", use_key_frame);
  pose_optimization->add_all_pose_obs();

  // Marks and RTK fixes hold only data sets in geo-referenced coordinates.
  for (std::size_t i = 0; i < each_data.size(); ++i) {
    const EachData& d = each_data[i];
    if (!d.global_shift_flag)
      continue;
    const int data = static_cast<int>(i);
    const std::deque<double> marks = mark_times(d.pack);
    if (!marks.empty())
      pose_optimization->add_mark_obs(data, marks);
    spdlog::info("pose optimization mark. each_data[{}] marks_time.size(): {}",
                 i, marks.size());
    const std::deque<double> rtk = rtk_times(d.pack);
    if (!rtk.empty())
      pose_optimization->add_rtk_obs(data, rtk);
    spdlog::info("pose optimization rtk. each_data[{}] rtk_time.size(): {}", i,
                 rtk.size());
  }

  if (input_transform_method == BREAKPOINT) {
    for (std::size_t i = 0; i < each_data.size(); ++i) {
      const int ref = each_data[i].breakpoint.shift_ref_index;
      if (ref < 0)
        continue;
      const int cur = static_cast<int>(i);
      pose_optimization->add_breakpoint_obs(
          ref, cur, each_data[i].breakpoint.relative_pose);
      spdlog::info("pose optimization breakpoint. ref data: {}, cur data: {}",
                   ref, cur);
    }
  }

  pose_optimization->optimization();

  // Candidate test over the key frames' origin positions: the loop closer
  // only sees key frames that could close a loop.
  spdlog::info("loop_closure start");
  const std::uint64_t key_num = global_map->get_key_num();
  pcl::PointCloud<pcl::PointXYZL>::Ptr key_positions(
      new pcl::PointCloud<pcl::PointXYZL>);
  for (std::uint64_t g = 0; g < key_num; ++g) {
    const Pose4d origin = global_map->get_key_origin_pose_at(g);
    pcl::PointXYZL p;
    p.x = static_cast<float>(origin(0, 3));
    p.y = static_cast<float>(origin(1, 3));
    p.z = static_cast<float>(origin(2, 3));
    p.label = static_cast<std::uint32_t>(global_map->get_key_data_index_at(g));
    key_positions->push_back(p);
  }
  pcl::KdTreeFLANN<pcl::PointXYZL> key_tree(true);
  if (key_num > 0)
    key_tree.setInputCloud(key_positions);
  const float same_set_distance =
      static_cast<float>(lc_config.euclidean_lc_search_range);
  const std::int64_t min_key_gap = lc_config.descriptor_config.skip_near_num;

  for (std::uint64_t g = 0; g < key_num; ++g) {
    if (progress_callback) {
      if (cancelled())
        return 100;
      report_progress(static_cast<float>(
          static_cast<int>(static_cast<double>(g) / key_num * 55.0 + 30.0)));
    }
    const pcl::PointXYZL& q = key_positions->points[g];
    const int data = static_cast<int>(q.label);
    std::vector<int> neighbours;
    std::vector<float> sq_distances;
    key_tree.radiusSearch(q, kNeighbourRadius_m, neighbours, sq_distances);
    bool near_flag = false;
    for (std::size_t j = 0; j < neighbours.size() && !near_flag; ++j) {
      const auto n = static_cast<std::size_t>(neighbours[j]);
      if (key_positions->points[n].label != q.label) {
        near_flag = true;
      } else {
        const std::int64_t gap = std::llabs(static_cast<std::int64_t>(g) -
                                            static_cast<std::int64_t>(n));
        near_flag =
            std::sqrt(sq_distances[j]) < same_set_distance && gap > min_key_gap;
      }
    }
    if (!near_flag) {
      spdlog::info(
          "loop failed at kdtree. near_flag = false. data: {}, key id: {}",
          data, g);
      continue;
    }

    mapmerge::close_loops_at_key(*global_map, *pose_optimization, *loop_closure, g);
  }

  pose_optimization->optimization();
  if (progress_callback) {
    if (cancelled())
      return 100;
    report_progress(85.0f);
  }
  return 1;
}
