// Global map building: every pose of every data set becomes a frame of the
// global map with the points of its 10 ms time bin in its own coordinates;
// poses 0, 10, 20, ... and the last of each data set are key frames.
#include "mapmerge_opt/mapmerge_opt.h"

#include "map/OpGlobalMap.h"

#include "VKCoreLib/GenericProgressCallback.h"
#include "common/Utf8Path.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The grouping takes the input in slices of this many points, so a cancel is
// noticed at least once per slice.
constexpr std::size_t kSplitSlicePoints = 3000000;
// A frame after this many frames since the last key frame is a key frame.
constexpr int kKeyFrameSpacing = 10;

// The 10 ms bin of a time. Points store their time as a float, so poses and
// points both take the key from the time rounded to float and scaled in
// float: a point that carries exactly its frame's time then always meets its
// pose (a pose key in double would put e.g. 2.1 s into bin 210 while its
// points' 2.1f lands in 209). False for times whose key does not fit.
bool bin_key(float time, std::int64_t& key) {
  const float scaled = time * 100.0f;
  if (!std::isfinite(scaled) || std::fabs(scaled) > 2.0e9f) return false;
  key = static_cast<std::int64_t>(scaled);
  return true;
}

void release_all(std::deque<std::shared_ptr<MergeCloud>>& clouds) {
  for (auto& c : clouds) {
    if (c) c = std::make_shared<MergeCloud>();
  }
}

}  // namespace

int mapmerge_opt::split_cloud_for_each_pose(std::shared_ptr<MergeCloud>& cloud_in,
                                            const std::vector<double>& pose_times,
                                            const std::vector<Eigen::Matrix4d>& poses,
                                            std::deque<std::shared_ptr<MergeCloud>>& clouds_out) {
  const auto started = std::chrono::steady_clock::now();
  if (!cloud_in) cloud_in = std::make_shared<MergeCloud>();
  spdlog::info("split_cloud_for_each_pose");
  spdlog::info("clouds_in->points.size(): {}", cloud_in->points.size());
  if (pose_times.size() < poses.size()) {
    spdlog::error("split_cloud_for_each_pose: {} pose times for {} poses", pose_times.size(), poses.size());
    return -1;
  }
  const auto cancelled = [&] {
    if (!cancel_requested()) return false;
    release_all(clouds_out);
    spdlog::info("cancel");
    return true;
  };

  std::map<std::int64_t, std::shared_ptr<MergeCloud>> groups;
  std::size_t grouped = 0;
  const auto& points = cloud_in->points;
  for (std::size_t start = 0; start < points.size(); start += kSplitSlicePoints) {
    if (cancelled()) return 100;
    const std::size_t end = std::min(points.size(), start + kSplitSlicePoints);
    for (std::size_t j = start; j < end; ++j) {
      std::int64_t key = 0;
      if (!bin_key(points[j].data[3], key)) continue;
      auto& group = groups[key];
      if (!group) group = std::make_shared<MergeCloud>();
      group->points.push_back(points[j]);
      ++grouped;
    }
  }
  cloud_in = std::make_shared<MergeCloud>();
  spdlog::info("clouds_in_map_num: {}", grouped);

  const std::size_t pose_num = poses.size();
  clouds_out.resize(pose_num);
  for (std::size_t i = 0; i < pose_num; ++i) {
    if (cancelled()) return 100;
    std::int64_t key = 0;
    if (!bin_key(static_cast<float>(pose_times[i]), key)) continue;
    const auto found = groups.find(key);
    if (found == groups.end()) continue;
    // A bin is handed to the first pose that falls into it only: the same
    // points in two frames would appear twice in the output.
    std::shared_ptr<MergeCloud> group = std::move(found->second);
    groups.erase(found);
    const Eigen::Matrix3d rt = poses[i].topLeftCorner<3, 3>().transpose();
    const Eigen::Vector3d t = -rt * poses[i].topRightCorner<3, 1>();
    for (auto& p : group->points) {
      const Eigen::Vector3d q = rt * Eigen::Vector3d(p.x, p.y, p.z) + t;
      p.x = static_cast<float>(q.x());
      p.y = static_cast<float>(q.y());
      p.z = static_cast<float>(q.z());
    }
    group->width = static_cast<std::uint32_t>(group->points.size());
    group->height = 1;
    clouds_out[i] = std::move(group);
  }

  std::size_t frame_points = 0;
  for (std::size_t i = 0; i < clouds_out.size(); ++i) {
    if (!clouds_out[i]) {
      spdlog::info("!clouds_out[{}]", i);
      continue;
    }
    frame_points += clouds_out[i]->points.size();
  }
  spdlog::info("clouds_out_num: {}", frame_points);
  spdlog::info("split_cloud_for_each_pose_diff: {}",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return 1;
}

int mapmerge_opt::process_global_map(OpGlobalMap* global_map) {
  spdlog::info("process_global_map start");
  const auto cancelled = [this] {
    if (!cancel_requested()) return false;
    spdlog::info("cancel");
    return true;
  };
  if (cancelled()) return 100;
  report_progress(20.0f);

  int since_key = kKeyFrameSpacing;
  const std::size_t n = each_data.size();
  for (std::size_t b = 0; b < n; ++b) {
    EachData& d = each_data[b];
    const int data = static_cast<int>(b);
    const int lo = static_cast<int>(static_cast<double>(b) / n * 10.0 + 20.0);
    const int hi = static_cast<int>(static_cast<double>(b + 1) / n * 10.0 + 20.0);
    if (cancelled()) return 100;
    report_progress(static_cast<float>(lo));

    const std::wstring map_file = d.data_path + L"/map.pcd";
    if (!d.cloud) d.cloud = std::make_shared<MergeCloud>();
    int r = load_cloud(map_file, *d.cloud);
    if (r != 1) return r;
    spdlog::info("global map load_cloud succeeded. data: {}", b);
    if (cancelled()) return 100;
    report_progress(static_cast<float>(static_cast<int>(lo + (hi - lo) / 3.0)));

    std::deque<std::shared_ptr<MergeCloud>> frames;
    r = split_cloud_for_each_pose(d.cloud, d.poses_time, d.lidar_poses, frames);
    if (r != 1) return r;
    spdlog::info("global map split_cloud_for_each_pose. data: {}", b);

    d.cloud = std::make_shared<MergeCloud>();
    // The whole-set file is no longer needed: the frames go to the cache and
    // the output stage writes a new one.
    const fs::path file = ql::common::pathFromWide(map_file);
    std::error_code ec;
    if (fs::exists(file, ec) && !ec) fs::remove(file, ec);
    if (ec) {
      spdlog::error("global map: {} not deleted: {}", ql::common::pathToUtf8(file), ec.message());
      return -1;
    }
    if (cancelled()) return 100;
    report_progress(static_cast<float>(static_cast<int>(lo + 2.0 * (hi - lo) / 3.0)));

    const std::size_t pose_num = d.lidar_poses.size();
    for (std::size_t i = 0; i < pose_num; ++i) {
      if (cancelled()) return 100;
      global_map->add_data_index(data);
      global_map->add_base_time(d.lidar_base_time);
      global_map->add_time(d.poses_time[i]);
      global_map->add_pose(d.lidar_poses[i]);
      global_map->add_origin_pose(d.lidar_poses[i]);
      global_map->add_cloud(frames[i] ? *frames[i] : MergeCloud());
      frames[i].reset();
      if (i == 0 || i + 1 == pose_num || since_key == kKeyFrameSpacing) {
        since_key = 1;
        const std::uint64_t frame = global_map->get_pose_num() - 1;
        global_map->add_key_index(static_cast<int>(frame));
        spdlog::info("global map key_frame = true. data: {}, key id: {}, id: {}", b, global_map->get_key_num() - 1,
                     frame);
      } else {
        ++since_key;
      }
    }
  }

  spdlog::info("global map key frame size: {} frame size: {}", global_map->get_key_num(),
               global_map->get_pose_num());
  if (progress_callback) {
    if (cancelled()) return 100;
    report_progress(30.0f);
  }
  return 1;
}
