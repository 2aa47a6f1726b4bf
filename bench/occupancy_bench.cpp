// Times the occupancy map's binning and the line-segment detector.
// - Ply2Pgm::outputPGM on 50 M obstacle points and 50 M ground points spread
//   over 100 m x 100 m at 5 cm cells (4 M cells): points binned per second,
//   the whole call including the dilation and the file writes.
// - PCA_Detector on a labelled rooms scan at 2 cm spacing (about 1 M points),
//   looking along z.
//   occupancy_bench [points]   (default 50000000; files go to a temp folder)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ql_pc_alg/PCA_Detector.h"
#include "ql_pc_alg/Ply2Pgm.h"
#include "survey_synth/LabelledScene.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Ply2Pgm::CloudPtr randomCloud(std::size_t count, float z, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> xy(0.0f, 100.0f);
  Ply2Pgm::CloudPtr cloud(new pcl::PointCloud<pcl::PointXYZ>);
  cloud->resize(count);
  for (pcl::PointXYZ& p : cloud->points) p = {xy(rng), xy(rng), z};
  return cloud;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 50000000;
  const fs::path dir = fs::temp_directory_path() / ("occupancy_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);

  {
    const Ply2Pgm::CloudPtr obstacles = randomCloud(count, 1.0f, 1);
    const Ply2Pgm::CloudPtr ground = randomCloud(count, 0.0f, 2);
    Ply2PgmConfig cfg;
    cfg.margin = 0.0;
    Ply2Pgm map;
    map.setConfig(cfg);
    const Clock::time_point start = Clock::now();
    map.outputPGM(obstacles, ground, (dir / "map").string());
    const double s = secondsSince(start);
    std::printf(
        "outputPGM: %zu obstacle + %zu ground points in %.3f s: %.1f M points/s (extent pass, two binning passes, "
        "dilation and writes of a 2000 x 2000 map)\n",
        count, count, s, 2.0 * count / s / 1e6);
  }

  ql::survey::LabelledSceneOptions options;
  options.scene = "rooms";
  options.spacing_m = 0.02;
  ql::survey::LabelledScene scene;
  std::string error;
  if (!ql::survey::makeLabelledScene(options, &scene, &error)) {
    std::fprintf(stderr, "rooms scene: %s\n", error.c_str());
    return 1;
  }
  pcl::PointCloud<pcl::PointXYZ> rooms;
  for (const ql::survey::LabelledPoint& p : scene.points)
    rooms.push_back({static_cast<float>(p.position.x()), static_cast<float>(p.position.y()),
                     static_cast<float>(p.position.z())});
  std::vector<std::vector<float>> segments;
  const Clock::time_point start = Clock::now();
  const bool found = PCA_Detector(rooms, 0, segments);
  std::printf("PCA_Detector: %zu points (rooms, 2 cm spacing) in %.3f s, %s, %zu segments\n", rooms.size(),
              secondsSince(start), found ? "true" : "false", segments.size());

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
