// Breakpoint alignment: data sets recorded as continuations of each other
// are ordered from the start of the chain outwards, each is registered at
// its breakpoint onto the data set it continues, and every data set's map
// cloud file and trajectory are rewritten in the merged frame.
#include "mapmerge_opt/mapmerge_opt.h"

#include "pipeline/Breakpoint.h"

#include "common/Utf8Path.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

namespace {

void transform_cloud(MergeCloud& cloud, const Eigen::Matrix4d& t) {
  for (pcl::PointXYZL& p : cloud.points) {
    const Eigen::Vector4d q = t * Eigen::Vector4d(p.x, p.y, p.z, 1.0);
    p.x = static_cast<float>(q.x());
    p.y = static_cast<float>(q.y());
    p.z = static_cast<float>(q.z());
  }
}

// Depths from the start of the chain (the one data set of depth 0): a data
// set continuing one of depth k gets k + 1. A chain of n data sets is placed
// within n - 1 rounds, so a round n that still places one means ref_id
// links that run in a cycle. False after logging a cycle or a data set
// that stays unplaced.
bool assign_depths(std::vector<EachData>& each_data) {
  const std::size_t n = each_data.size();
  bool placing = true;
  for (std::size_t k = 0; placing; ++k) {
    if (k == n) {
      spdlog::error("breakpoint ref_id links run in a cycle: depths still change after {} rounds", n);
      return false;
    }
    int assigned = 0;
    for (const EachData& q : each_data) {
      if (q.breakpoint.depth != static_cast<int>(k)) continue;
      for (EachData& p : each_data) {
        if (p.breakpoint.ref_id != q.breakpoint.cur_id) continue;
        p.breakpoint.depth = static_cast<int>(k) + 1;
        p.breakpoint.ref_index = q.breakpoint.index;
        ++assigned;
      }
    }
    placing = assigned > 0;
  }
  bool placed = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (each_data[i].breakpoint.depth >= 0) continue;
    spdlog::error("each_data[{}].breakpoint: ref_id {} does not lead to the start of the chain", i,
                  each_data[i].breakpoint.ref_id);
    placed = false;
  }
  return placed;
}

}  // namespace

int mapmerge_opt::process_breakpoint_align() {
  spdlog::info("process_breakpoint_align start");
  const auto cancelled = [this] {
    if (!cancel_requested()) return false;
    spdlog::info("cancel");
    return true;
  };
  if (cancelled()) return 100;
  report_progress(12.0f);

  if (!assign_depths(each_data)) return -4;
  std::stable_sort(each_data.begin(), each_data.end(),
                   [](const EachData& a, const EachData& b) { return a.breakpoint.depth < b.breakpoint.depth; });
  const std::size_t n = each_data.size();
  for (std::size_t k = 0; k < n; ++k) {
    each_data[k].breakpoint.updated_index = static_cast<int>(k);
    for (EachData& d : each_data) {
      if (d.breakpoint.ref_index == each_data[k].breakpoint.index)
        d.breakpoint.updated_ref_index = static_cast<int>(k);
    }
    spdlog::info("breakpoint reindex. each_data[{}].index = {}", k, each_data[k].index);
  }
  // Every data set after the first must continue an earlier one before any
  // registration starts.
  for (std::size_t k = 1; k < n; ++k) {
    if (each_data[k].breakpoint.updated_ref_index >= 0) continue;
    spdlog::error("each_data[{}].breakpoint.updated_ref_index < 0", k);
    return -4;
  }

  for (std::size_t k = 1; k < n; ++k) {
    if (cancelled()) return 100;
    report_progress(std::floor(static_cast<float>(k - 1) / static_cast<float>(n) * 5.0f + 12.0f));
    BreakpointData& cur = each_data[k].breakpoint;
    spdlog::info("each_data[{}].breakpoint.updated_ref_index = {}", k, cur.updated_ref_index);
    const EachData& ref = each_data[static_cast<std::size_t>(cur.updated_ref_index)];
    if (ref.lidar_poses.empty() || each_data[k].lidar_poses.empty()) {
      spdlog::error("each_data[{}]: no lidar poses to relate to its reference", k);
      return -4;
    }
    mapmerge::Breakpoint scratch;
    scratch.reset();
    scratch.calculate_transform(cur.cur_breakpoint_pose, cur.cur_breakpoint_cloud,
                                ref.breakpoint.ref_breakpoint_pose, ref.breakpoint.ref_breakpoint_cloud);
    if (!scratch.succeed) return -4;
    cur.transform = scratch.transform;
    cur.relative_pose =
        mapmerge::rigid_inverse(ref.lidar_poses.back()) * scratch.transform * each_data[k].lidar_poses.front();
  }
  if (n > 0) each_data[0].breakpoint.transform = Eigen::Matrix4d::Identity();

  // A georeferenced data set after the first gives the merged frame: the
  // first data set moves by the inverse of the chain that leads to it.
  if (has_first_global_shift && n > 0 && !each_data[0].global_shift_flag) {
    std::size_t g = 1;
    while (g < n && !each_data[g].global_shift_flag) ++g;
    if (g == n) {
      // A flag left from an earlier run on this object: no set to move to.
      spdlog::warn(
          "has_first_global_shift is set but no data set after the first carries the global shift; the "
          "merged frame stays that of the first data set");
    } else {
      Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
      // Each step goes to a smaller depth, so the walk reaches position 0.
      for (std::size_t j = g;;) {
        m = each_data[j].breakpoint.transform * m;
        const int up = each_data[j].breakpoint.updated_ref_index;
        if (up <= 0) break;
        j = static_cast<std::size_t>(up);
      }
      each_data[0].breakpoint.transform = mapmerge::rigid_inverse(m);
    }
  }

  for (std::size_t k = 0; k < n; ++k) {
    if (cancelled()) return 100;
    report_progress(std::floor(static_cast<float>(k) / static_cast<float>(n) * 3.0f + 17.0f));
    EachData& d = each_data[k];
    // Georeferenced data sets already lie in the merged frame, and so do the
    // data sets registered onto them.
    if (d.global_shift_flag) continue;
    const Eigen::Matrix4d t = d.breakpoint.transform;
    const std::wstring path = d.data_path + L"/map.pcd";
    d.cloud = std::make_shared<MergeCloud>();
    int r = load_cloud(path, *d.cloud);
    if (r != 1) return r;
    transform_cloud(*d.cloud, t);
    r = save_cloud(path, *d.cloud, 999);
    if (r != 1) return r;
    // Only a trajectory whose cloud is on disk moves with it.
    for (Eigen::Matrix4d& pose : d.lidar_poses) pose = t * pose;
    d.cloud = std::make_shared<MergeCloud>();
    spdlog::info("breakpoint transform each_data[{}]", k);
    for (std::size_t l = k + 1; l < n; ++l) {
      if (each_data[l].breakpoint.updated_ref_index == static_cast<int>(k))
        each_data[l].breakpoint.transform = t * each_data[l].breakpoint.transform;
    }
  }

  for (EachData& d : each_data) {
    d.breakpoint.ref_breakpoint_cloud = std::make_shared<MergeCloud>();
    d.breakpoint.cur_breakpoint_cloud = std::make_shared<MergeCloud>();
  }
  if (cancelled()) return 100;
  report_progress(20.0f);
  return 1;
}
