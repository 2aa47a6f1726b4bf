// Cell layout and cell sorting of map saving: the map is cut into 5 m strips
// across the longer axis of the trajectory, and every frame's points are posed
// and sorted into them. Big cell clouds go to the temp folder while memory is
// short, so the whole map never has to be in memory at once.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <Eigen/Core>
#include <pcl/common/common.h>
#include <spdlog/spdlog.h>

#include "map/MapCloud.h"
#include "run/MappingProcess.h"
#include "util/file_utils.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/cloud_file.h"

namespace {

constexpr std::size_t kSpillCheckFrames = 1500;  // frames with points between memory checks
constexpr std::size_t kSpillCellPoints = 20000;  // only clouds above this are spilled
// However much memory the machine has, the sorted points held in memory stay
// within this budget: the recording's length must not decide the job's memory.
constexpr std::uint64_t kSortedPointBudgetBytes = 512ull << 20;

MapCloudCell::CloudPtr new_cell_cloud() { return MapCloudCell::CloudPtr(new pcl::PointCloud<PointXYZIK>); }

// Memory the cells' point buffers take: their capacity, which growing point
// by point leaves up to twice their points.
std::uint64_t held_bytes(const std::vector<MapCloudCell>& cells) {
  std::uint64_t points = 0;
  for (const MapCloudCell& cell : cells)
    points += cell.main->points.capacity() + cell.left->points.capacity() + cell.right->points.capacity();
  return points * sizeof(PointXYZIK);
}

}  // namespace

void MappingProcess::Global_feature_chunking(const pcl::PointCloud<pcl::PointXYZI>& trajectory,
                                             std::vector<MapCloudCell>& cells, MapCellInfo& info, bool& along_x) {
  info = MapCellInfo{};
  along_x = true;
  cells.clear();
  if (!trajectory.empty()) {
    pcl::PointXYZI lo, hi;
    pcl::getMinMax3D(trajectory, lo, hi);
    const double ex = static_cast<double>(hi.x) - lo.x;
    const double ey = static_cast<double>(hi.y) - lo.y;
    along_x = ex > ey;
    const double reach = params.slam_max_dis;
    const double count = std::ceil((2.0 * reach + std::max(ex, ey)) / info.size);
    if (count >= 0.0 && count <= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
      info.count = static_cast<std::int32_t>(count);
      info.origin = static_cast<float>((along_x ? lo.x : lo.y) - reach);
    } else {
      // A non-finite trajectory or range setting leaves nothing to lay out.
      spdlog::error("no map cells for a trajectory extent of {} x {} m and slam_max_dis {}", ex, ey, reach);
    }
  }
  cells.resize(static_cast<std::size_t>(info.count));
  for (MapCloudCell& cell : cells) {
    cell.main = new_cell_cloud();
    cell.left = new_cell_cloud();
    cell.right = new_cell_cloud();
  }
  spdlog::info("mapCell_info.size = {}", info.count);
  progress_percent = 15;
  spdlog::info("end Global_feature_chunking");
  spdlog::info("poses.size() = {}", poses.size());
  spdlog::info("map_clouds.size() = {}", map_clouds.size());
}

bool MappingProcess::queue_map_file_delete(const std::string& name) {
  const bool queued =
      queue_pcd_delete(name, map_delete_queue_stalled ? std::chrono::milliseconds(0) : std::chrono::seconds(60));
  if (!queued) map_delete_queue_stalled = true;
  return queued;
}

void MappingProcess::sort_frames_into_cells(std::vector<MapCloudCell>& cells, const MapCellInfo& info,
                                            bool along_x, MapHeightRange& heights) {
  const std::size_t m = poses.size();
  if (m < 2) return;  // the last frame's scan is never sorted in
  const double size = info.size;
  const double origin = info.origin;
  const double count = static_cast<double>(std::min<std::size_t>(cells.size(), std::max(info.count, 0)));
  const double min_dis = params.slam_min_dis;
  const double max_dis = params.slam_max_dis;
  // Before the second key frame of a turning M2 / M4 head the scans are still
  // from the start-up turn; they stay out of the map.
  const bool motor_start_skip = (product_type == 1 || product_type == 3) && lidar_key_poses.size() >= 2 &&
                                key_frame_indices.size() >= 2 && m2_wrapper && m2_wrapper->motor_running.load();
  std::size_t frames_with_points = 0;
  MapCloud::CloudType scan;

  for (std::size_t j = 0; j + 1 < m; ++j) {
    progress_percent = static_cast<std::int32_t>(20 * j / m + 15);
    // Each frame is read here once: it leaves the map cells' memory instead
    // of pushing other frames out of it.
    map_clouds.take(j, scan);
    queue_map_file_delete(std::to_string(j) + ".pcd");
    if (motor_start_skip && static_cast<std::int64_t>(j) < key_frame_indices[1]) scan.clear();
    if (scan.empty()) continue;
    if (j >= lidar_poses.size()) {
      spdlog::error("frame {} has no LiDAR pose; its points stay out of the map", j);
      continue;
    }
    ripple_up_sample(scan);
    const Eigen::Matrix4d& pose = lidar_poses[j];
    for (const pcl::PointXYZINormal& p : scan.points) {
      const Eigen::Vector3d local(p.x, p.y, p.z);
      const double r = local.norm();
      if (!(r >= min_dis && r <= max_dis)) continue;
      const Eigen::Vector3d world = pose.topLeftCorner<3, 3>() * local + pose.topRightCorner<3, 1>();
      PointXYZIK q;
      q.x = static_cast<float>(world.x());
      q.y = static_cast<float>(world.y());
      q.z = static_cast<float>(world.z());
      q.intensity = p.intensity;
      q.time = p.curvature;
      q.keyframe_index = static_cast<std::int32_t>(j);
      heights.z_max = std::max<double>(heights.z_max, q.z);
      heights.z_min = std::min<double>(heights.z_min, q.z);

      const double c = static_cast<double>(along_x ? q.x : q.y) - origin;
      const double idx = std::trunc(c / size);
      if (!(idx >= 0.0 && idx < count)) {
        spdlog::info("error! mapCell_info = {0} {1} {2}", info.origin, info.size, info.count);
        continue;
      }
      MapCloudCell& cell = cells[static_cast<std::size_t>(idx)];
      const double rem = c - idx * size;
      if (rem < 0.05 * size)
        cell.left->push_back(q);
      else if (rem > 0.95 * size)
        cell.right->push_back(q);
      else
        cell.main->push_back(q);
    }

    const bool memory_short =
        ++frames_with_points % kSpillCheckFrames == 0 && get_available_memory() < kSpillMemoryBytes;
    if (!memory_short && held_bytes(cells) <= kSortedPointBudgetBytes) continue;
    for (std::size_t l = 0; l < cells.size(); ++l) {
      MapCloudCell& cell = cells[l];
      const struct {
        MapCloudCell::CloudPtr& cloud;
        std::vector<std::string>& files;
        const char* suffix;
      } parts[] = {{cell.main, cell.main_files, "_cell.pcd"},
                   {cell.left, cell.left_files, "_cell_left.pcd"},
                   {cell.right, cell.right_files, "_cell_right.pcd"}};
      for (const auto& part : parts) {
        if (part.cloud->size() <= kSpillCellPoints) continue;
        const std::string name = std::to_string(l) + "_" + std::to_string(part.files.size()) + part.suffix;
        if (!write_cloud_file(project_temp_path + name, *part.cloud, kCloudFileTag)) {
          // Recording a name whose file was never written would lose the points.
          spdlog::error("could not spill {} points to {}; they stay in memory", part.cloud->size(), name);
          continue;
        }
        part.files.push_back(name);
        part.cloud = new_cell_cloud();
      }
    }
  }
}

void MappingProcess::build_saved_map(const pcl::PointCloud<pcl::PointXYZI>& trajectory, SavedMap& out) {
  map_delete_queue_stalled = false;
  std::vector<MapCloudCell> cells;
  MapCellInfo info;
  bool along_x = true;
  Global_feature_chunking(trajectory, cells, info, along_x);
  MapHeightRange heights;
  sort_frames_into_cells(cells, info, along_x, heights);
  // Every frame is in the cells now and no map cell is read again: their
  // memory goes to the map pass.
  map_clouds.release_resident();
  release_free_heap();
  progress_percent = 36;
  if (save_cancelled()) return;
  out.filter_start = std::chrono::steady_clock::now();
  run_map_pass(cells, info, along_x, heights, trajectory.size(), out);
}
