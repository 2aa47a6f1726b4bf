// Times PoseOptimization on a synthetic global map: K key frames of 10 frames
// each in one data set, odometry with a slow drift, a loop edge back to the
// key frame 100 keys earlier every 100 keys, and a mark every 500 keys. It
// reports add_all_pose_obs plus the observations and one optimization (graph
// solve, span re-solves, tail) per size, and the time per key frame.
//   merge_pose_opt_bench [keys...]   (default: 1000 5000)
#include "map/GlobalMapCached.h"
#include "optimization/PoseOptimization.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFramesPerKey = 10;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A lap of a 200 m circle every 1000 key frames; `drift` bends it.
Pose4d poseOnPath(int frame, double drift) {
  const double s = 0.02 * frame;  // 0.2 m per key frame
  const double angle = 2.0 * M_PI * s / 200.0 + drift * s * s;
  Eigen::Affine3d p = Eigen::Affine3d::Identity();
  p.linear() = Eigen::AngleAxisd(angle + M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  p.translation() = Eigen::Vector3d(31.83 * std::cos(angle), 31.83 * std::sin(angle), 1e-4 * s);
  return p.matrix();
}

void run(int keys) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("merge_pose_opt_bench_" + std::to_string(keys));
  std::filesystem::create_directories(folder);
  {
    const int frames = keys * kFramesPerKey;
    GlobalMapCached map(static_cast<std::uint64_t>(frames) + 1, folder.wstring() + L"/");
    for (int i = 0; i < frames; ++i) {
      const Pose4d pose = poseOnPath(i, 1e-7);
      map.add_pose(pose);
      map.add_origin_pose(pose);
      map.add_time(0.1 * i);
      map.add_base_time(1000.0);
      map.add_data_index(0);
      map.add_empty_cloud();
      if (i % kFramesPerKey == 0) map.add_key_index(i);
    }
    const auto start = Clock::now();
    PoseOptimization opt(&map);
    opt.pose_graph_use_key_frame = true;
    opt.add_all_pose_obs();
    std::deque<double> marks;
    for (int k = 500; k < keys; k += 500) marks.push_back(map.get_key_time_at(k) + 1000.0);
    opt.add_mark_obs(0, marks);
    for (int k = 100; k < keys; k += 100) {
      const Pose4d a = poseOnPath((k - 100) * kFramesPerKey, 0.0);
      const Pose4d b = poseOnPath(k * kFramesPerKey, 0.0);
      opt.add_loop_obs(static_cast<std::uint64_t>(k - 100), static_cast<std::uint64_t>(k),
                       (Eigen::Affine3d(a).inverse() * Eigen::Affine3d(b)).matrix());
    }
    const double build_s = secondsSince(start);
    const auto solve = Clock::now();
    opt.optimization();
    const double optimize_s = secondsSince(solve);
    std::printf("keys %5d frames %6d  build %.3f s  optimization %.3f s  (%.3f ms per key frame)\n", keys, frames,
                build_s, optimize_s, 1000.0 * optimize_s / keys);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 5000};
  for (int keys : sizes) run(keys);
  return 0;
}
