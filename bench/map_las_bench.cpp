// Writes a coloured map LAS the way map saving does and prints the throughput
// in points per second: once from a cloud in memory (write_las_file) and once
// streamed from spilled cloud files (write_map_las_file, spill files written
// beforehand and not timed).
//   map_las_bench [path [points [spill files]]]
//   (defaults: /tmp/map_las_bench.las, 20000000, 4)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <spdlog/spdlog.h>

#include "wembo_refine/cloud_file.h"
#include "wembo_refine/las_file_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using Cloud = pcl::PointCloud<PointXYZRGBTime>;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void fill(Cloud& cloud, std::uint64_t first, std::uint64_t count) {
  cloud.points.resize(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t i = first + k;
    PointXYZRGBTime& p = cloud.points[k];
    p.x = static_cast<float>(i % 4000) * 0.05f;
    p.y = static_cast<float>((i / 4000) % 4000) * 0.05f;
    p.z = static_cast<float>(i % 97) * 0.1f;
    p.data[3] = 1.0f;
    p.r = static_cast<std::uint8_t>(i);
    p.g = static_cast<std::uint8_t>(i >> 8);
    p.b = static_cast<std::uint8_t>(i >> 16);
    p.a = static_cast<std::uint8_t>(i * 7);
    p.time = static_cast<float>(i) * 1e-5f;
  }
  cloud.width = static_cast<std::uint32_t>(count);
  cloud.height = 1;
}

void report(const char* what, std::uint64_t points, double seconds, std::uint64_t bytes) {
  std::printf("%-36s %8.3f s  %12.0f points/s  %8.1f MB/s\n", what, seconds, points / seconds, bytes / seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/tmp/map_las_bench.las";
  const std::uint64_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20000000ull;
  const std::uint64_t spills = argc > 3 ? std::max(1ull, std::strtoull(argv[3], nullptr, 10)) : 4ull;
  spdlog::set_level(spdlog::level::warn);  // the writers' per-batch lines would mix into the figures

  // A map in projected coordinates, as after a control-point transform.
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
  transform.topRightCorner<3, 1>() = Eigen::Vector3d(512345.5, 3456789.25, 12.0);
  const Eigen::Vector3d max_xyz(200, 200, 10), min_xyz(0, 0, 0);

  Cloud::Ptr cloud(new Cloud);
  fill(*cloud, 0, n);
  auto start = Clock::now();
  if (!write_las_file(path, cloud, transform, max_xyz, min_xyz)) {
    std::fprintf(stderr, "writing %s failed\n", path.c_str());
    return 1;
  }
  const double memorySeconds = secondsSince(start);
  const std::uint64_t bytes = std::filesystem::file_size(path);
  std::printf("%s: %llu points, %llu bytes\n", path.c_str(), static_cast<unsigned long long>(n),
              static_cast<unsigned long long>(bytes));
  report("write_las_file (cloud in memory)", n, memorySeconds, bytes);

  ColoredSpillQueue queue;
  for (std::uint64_t s = 0; s < spills; ++s) {
    const std::uint64_t first = n * s / spills, last = n * (s + 1) / spills;
    Cloud chunk;
    fill(chunk, first, last - first);
    const std::string name = path + "." + std::to_string(s) + "_colored.pcd";
    if (!write_cloud_file(name, chunk, kCloudFileTag)) {
      std::fprintf(stderr, "writing %s failed\n", name.c_str());
      return 1;
    }
    queue.push_back({name, chunk.size()});
  }
  start = Clock::now();
  if (!write_map_las_file(path, Cloud::Ptr(new Cloud), queue, transform, max_xyz, min_xyz)) {
    std::fprintf(stderr, "writing %s from spill files failed\n", path.c_str());
    return 1;
  }
  report("write_map_las_file (spill files)", n, secondsSince(start), bytes);
  return 0;
}
