// Window-optimiser benchmark at the size of the top layer of a 3000-pose run
// (windows of 10 poses with a stride of 5 leave 599 poses on top): 599 poses
// along a 300 m corridor, each pose scanning the surfaces within 15 m,
// perturbed by a few centimetres and a few tenths of a degree. Runs one octree build and one call of the optimiser, then prints the
// phase times, the process's peak memory and the optimiser's own working-set
// figure. One dense Hessian slot is (6 * 599)^2 doubles, about 0.1 GB.
// Usage: hba_bench [poses] [points per pose]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "wembo_refine/PLANE_VOXEL_LIST.h"
#include "wembo_refine/hba_voxel_octree.h"
#include "wembo_refine/hba_window_optimizer.h"
#include "platform_win/Memory.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double gib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  const int W = argc > 1 ? std::atoi(argv[1]) : 599;
  const int points_per_pose = argc > 2 ? std::atoi(argv[2]) : 4000;
  if (W < 2 || points_per_pose < 1) {
    std::fprintf(stderr, "usage: hba_bench [poses >= 2] [points per pose >= 1]\n");
    return 2;
  }
  // Walls, floor and ceiling each lie in the middle of their own layer of 4 m
  // root voxels and stop short of the others, so no voxel holds two of them;
  // plates across the corridor every 20 m fix the poses along it.
  const double spacing = 0.5;
  const double reach = 15.0;
  const double inner_lo = 4.4;
  const double inner_hi = 7.6;
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);

  auto start = std::chrono::steady_clock::now();
  VOXEL_MAP map;
  std::vector<HBA_POSE> poses(static_cast<std::size_t>(W));
  for (int j = 0; j < W; ++j) {
    const double x0 = 10.0 + spacing * j;
    const Eigen::Matrix3d R_true =
        Eigen::AngleAxisd(0.2 * std::sin(0.05 * j), Eigen::Vector3d::UnitZ()).toRotationMatrix();
    const Eigen::Vector3d p_true(x0, 6.0, 6.0);
    pcl::PointCloud<pcl::PointXYZINormal> scan;
    for (int k = 0; k < points_per_pose; ++k) {
      Eigen::Vector3d w(x0 + reach * (2 * unit(rng) - 1), inner_lo + (inner_hi - inner_lo) * unit(rng),
                        inner_lo + (inner_hi - inner_lo) * unit(rng));
      switch (k % 5) {
        case 0: w.z() = 2.0; break;
        case 1: w.z() = 10.0; break;
        case 2: w.y() = 2.0; break;
        case 3: w.y() = 10.0; break;
        default: w.x() = 2.0 + 20.0 * std::round((w.x() - 2.0) / 20.0);
      }
      const Eigen::Vector3d body = R_true.transpose() * (w - p_true) +
                                   0.005 * Eigen::Vector3d(gauss(rng), gauss(rng), gauss(rng));
      pcl::PointXYZINormal q;
      q.x = static_cast<float>(body.x());
      q.y = static_cast<float>(body.y());
      q.z = static_cast<float>(body.z());
      scan.push_back(q);
    }
    const Eigen::Vector3d axis(gauss(rng), gauss(rng), gauss(rng));
    poses[j].rotation = R_true * Eigen::AngleAxisd(0.3 * M_PI / 180.0, axis.normalized()).toRotationMatrix();
    poses[j].position = p_true + 0.03 * Eigen::Vector3d(gauss(rng), gauss(rng), gauss(rng));
    insert_scan_into_voxels(map, scan, Eigen::Quaterniond(poses[j].rotation), poses[j].position, j, 4.0, W,
                            0.2f);
  }
  for (auto& entry : map)
    entry.second->resolve();
  PLANE_VOXEL_LIST list(W);
  for (auto& entry : map)
    entry.second->collect_planes(list);
  const double build_s = seconds_since(start);
  // Drop the worst 5 % of the voxels before optimising, as a window adjustment does.
  std::vector<double> sorted = list.residuals(poses);
  std::sort(sorted.begin(), sorted.end());
  const std::size_t keep = sorted.size() - sorted.size() / 20;
  if (keep < sorted.size())
    list.remove_outliers(poses, sorted[keep], static_cast<double>(sorted.size() - keep));
  const double before = list.total_residual(poses) / static_cast<double>(list.size());

  start = std::chrono::steady_clock::now();
  double residual = 0.0;
  std::vector<HessianDiagonal> diagonals;
  std::uint64_t working_set = 0;
  optimize_window_poses(HBA_DIMS{W, 6 * W, 15 * W}, poses, list, residual, diagonals, working_set);
  const double optimise_s = seconds_since(start);

  namespace win = ql::platform::win;
  win::PROCESS_MEMORY_COUNTERS counters;
  const bool have_peak = win::K32GetProcessMemoryInfo(win::GetCurrentProcess(), &counters, sizeof(counters));
  const double slot = static_cast<double>(6 * W) * (6 * W) * sizeof(double);
  std::printf("poses %d, points per pose %d, root voxels %zu, plane voxels %zu\n", W, points_per_pose, map.size(),
              list.size());
  std::printf("Hessian slot %.3f GiB, threads %d\n", slot / (1024.0 * 1024.0 * 1024.0),
              hba_thread_count(list.size()));
  std::printf("octree build %.2f s, optimiser %.2f s\n", build_s, optimise_s);
  std::printf("mean residual %.6g -> %.6g, cross-block diagonals %zu\n", before, residual, diagonals.size());
  std::printf("optimiser working set (largest sample around the solves) %.3f GiB\n", gib(working_set));
  if (have_peak)
    std::printf("process peak memory (VmHWM) %.3f GiB\n", gib(counters.PeakWorkingSetSize));
  else
    std::printf("process peak memory unavailable\n");
  return 0;
}
