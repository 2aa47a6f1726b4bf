// Times RtklocalTrans (WGS84 to EPSG:32650 through PROJ) on 100 000 points
// next to cs2cs on the same points and definition, and reports how far the
// two agree. cs2cs's time includes reading and writing its text files.
//   rtk_convert_bench [points] [epsg code]   (default 100000 32650)
#include <unistd.h>

#include <QtCore/QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "conversion/RtkCoordinateConversionPrivate.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const std::string code = argc > 2 ? argv[2] : "32650";
  const fs::path dir = fs::temp_directory_path() / ("rtk_convert_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);

  // The fixed seed gives the same points on each run with the same count.
  std::mt19937 rng(11);
  // The longitudes lie inside UTM zone 50 (114 to 120 degrees east) and the latitudes north of the
  // equator, which suits the default EPSG:32650. Another code given on the command line still gets
  // points from this area.
  std::uniform_real_distribution<double> lon(114.5, 119.5), lat(5, 60), h(-50, 3000);
  std::vector<BLHCoordinate> points(static_cast<std::size_t>(count));
  for (BLHCoordinate& p : points) p = {lon(rng), lat(rng), h(rng)};

  KT::Widgets::RtkCoordinateConversionPrivate conversion;
  std::vector<ENUCoordinate> ours;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = conversion.RtklocalTrans(code.c_str(), points, ours);
  const double ours_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ok) {
    std::printf("RtklocalTrans failed for EPSG:%s\n", code.c_str());
    return 1;
  }
  std::printf("RtklocalTrans: %d points in %.3f s, %.3g points/s (set-up included)\n", count, ours_s, count / ours_s);

  const fs::path in = dir / "in.txt", out = dir / "out.txt";
  {
    // The enclosing block closes the file, so cs2cs finds it complete.
    std::ofstream file(in);
    char line[128];
    for (const BLHCoordinate& p : points) {
      // Twelve decimals of a degree are about 0.1 micrometre on the ground, so rounding in the
      // text adds next to nothing to the reported difference. The longest line is about 45
      // characters, well within the buffer.
      std::snprintf(line, sizeof line, "%.12f %.12f %.6f\n", p.longitude, p.latitude, p.height);
      file << line;
    }
  }
  // cs2cs writes to standard output, which run_child sends to its log.
  const bench::ChildRun run = bench::run_child({"/usr/bin/cs2cs", "-f", "%.9f", "+proj=longlat", "+datum=WGS84",
                                                "+no_defs", "+to", "EPSG:" + code, in.string()},
                                               out);
  std::vector<ENUCoordinate> theirs;
  {
    std::ifstream file(out);
    for (std::string line; std::getline(file, line);) {
      std::istringstream fields(line);
      ENUCoordinate e;
      // A line that does not start with three numbers is dropped, as when cs2cs prints asterisks
      // for a point it cannot convert. The missing row then shows in the size check below.
      if (fields >> e.east >> e.north >> e.up) theirs.push_back(e);
    }
  }
  // The comparison pairs rows by index, so one dropped row would shift those after it; hence the
  // counts must match.
  if (run.status != 0 || theirs.size() != ours.size()) {
    std::printf("cs2cs failed (status %d, %zu of %zu points); see %s\n", run.status, theirs.size(), ours.size(),
                out.c_str());
    // The temp folder stays on this path so that the named output can be read.
    return 1;
  }
  // Holds the largest difference along a single axis, not a distance: 3 mm east and 4 mm north
  // count as 4 mm. Heights are not compared.
  double worst = 0;
  for (std::size_t i = 0; i < ours.size(); ++i)
    worst = std::max({worst, std::fabs(ours[i].east - theirs[i].east), std::fabs(ours[i].north - theirs[i].north)});
  std::printf("cs2cs:         %d points in %.3f s wall (%.3f s CPU), %.3g points/s\n", count, run.wall_s, run.cpu_s,
              count / run.wall_s);
  std::printf("largest plane difference: %.3g m\n", worst);
  fs::remove_all(dir);
  return 0;
}
