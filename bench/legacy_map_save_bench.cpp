// Colours a map of N points by height and writes it as the legacy run's map
// LAS, timed against dd copying the same number of bytes.
//   legacy_map_save_bench [points [runs]]   (defaults: 10000000, 3)
// The files go to the temporary folder and are removed at the end.
#include <QtCore/QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/ParamServer.h"
#include "mapping/MAPOptimization.h"

namespace {

using Clock = std::chrono::steady_clock;
using ql::qlslam_mapper::MAPOptimization;
using ql::qlslam_mapper::ParamServer;
using ql::qlslam_mapper::PointXYZIK;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

void fill(pcl::PointCloud<PointXYZIK>& cloud, std::size_t n) {
  cloud.points.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    PointXYZIK& p = cloud.points[i];
    p.x = static_cast<float>(i % 4000) * 0.05f;
    p.y = static_cast<float>((i / 4000) % 4000) * 0.05f;
    p.z = static_cast<float>(i % 997) * 0.03f - 5.0f;
    p.data[3] = static_cast<float>(i / 100000) * 0.1f;
    p.intensity = static_cast<float>(i % 256);
    p.keyframe_index = static_cast<std::int32_t>(i / 100000);
  }
  cloud.width = static_cast<std::uint32_t>(n);
  cloud.height = 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000ull;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "legacy_map_save_bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path las = dir / "map.las";
  const std::filesystem::path copy = dir / "map_dd.las";
  qInstallMessageHandler(quietMessages);  // the per-chunk log lines would mix into the figures
  ParamServer::instance();

  double colour = 1e30, write = 1e30, dd = 1e30;
  for (int run = 0; run < runs; ++run) {
    MAPOptimization m;
    m.mapMinZ = -5.0f;
    m.mapMaxZ = 25.0f;
    pcl::PointCloud<PointXYZIK>::Ptr cloud(new pcl::PointCloud<PointXYZIK>);
    fill(*cloud, n);
    pcl::PointCloud<pcl::PointXYZRGBA>::Ptr coloured(new pcl::PointCloud<pcl::PointXYZRGBA>);
    Clock::time_point start = Clock::now();
    m.ColorByHeight_block(cloud, coloured);
    colour = std::min(colour, secondsSince(start));
    start = Clock::now();
    if (!m.global_map_saveLAS(las.string(), coloured)) {
      std::fprintf(stderr, "writing %s failed\n", las.string().c_str());
      return 1;
    }
    write = std::min(write, secondsSince(start));
    const std::string command = "dd if='" + las.string() + "' of='" + copy.string() + "' bs=1M status=none";
    start = Clock::now();
    if (std::system(command.c_str()) != 0) return 1;
    dd = std::min(dd, secondsSince(start));
    std::filesystem::remove(copy);
  }
  const double bytes = static_cast<double>(std::filesystem::file_size(las));
  std::printf("%zu points, %.0f bytes, best of %d runs\n", n, bytes, runs);
  std::printf("| %-28s | %9s | %12s | %9s |\n", "step", "seconds", "points/s", "MB/s");
  std::printf("|---|---|---|---|\n");
  std::printf("| %-28s | %9.3f | %12.0f | %9s |\n", "ColorByHeight_block", colour, n / colour, "");
  std::printf("| %-28s | %9.3f | %12.0f | %9.1f |\n", "global_map_saveLAS", write, n / write, bytes / write / 1e6);
  std::printf("| %-28s | %9.3f | %12s | %9.1f |\n", "dd of the same bytes", dd, "", bytes / dd / 1e6);
  std::printf("| %-28s | %9.2f | %12s | %9s |\n", "write / dd", write / dd, "", "");
  std::filesystem::remove_all(dir);
  ParamServer::releaseInstance();
  return 0;
}
