// Times CustomTrans::geodetic2plane (WGS84 -> seven parameters -> CGCS2000 ->
// Gauss plane) over 1 M points next to PROJ's cct running the same chain as a
// pipeline on the same points, and reports how far the two agree. cct's time
// includes reading and writing its text files, which is most of it.
// Then prints the error of the projection's power series against PROJ's exact
// transverse Mercator at 1, 3 and 6 degrees from the central meridian.
//   coord_trans_bench [points]   (default 1000000; files go to a temp folder)
#include <unistd.h>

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
#include "ql_pc_alg/CustomTrans.h"

namespace {

using coord::Point;
namespace fs = std::filesystem;

void writePoints(const fs::path& file, const std::vector<Point>& points) {
  std::ofstream out(file);
  char line[128];
  for (const Point& p : points) {
    std::snprintf(line, sizeof line, "%.12f %.12f %.6f\n", p.x, p.y, p.z);
    out << line;
  }
}

std::vector<Point> readPoints(const fs::path& file) {
  std::vector<Point> points;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Point p;
    if (fields >> p.x >> p.y >> p.z) points.push_back(p);
  }
  return points;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const fs::path dir = fs::temp_directory_path() / ("coord_trans_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);

  std::mt19937 rng(7);
  std::uniform_real_distribution<double> lon(114, 120), lat(0, 60), h(-100, 3000);
  std::vector<Point> geodetic(static_cast<std::size_t>(count));
  for (Point& p : geodetic) p = {lon(rng), lat(rng), h(rng)};

  // A datum shift of the size met in practice.
  const CustomTrans trans(-15.4, 22.7, 8.9, 0.35, -0.42, 0.61, 1.2, coord::WGS84, coord::CGCS2000);
  std::vector<Point> ours(geodetic.size());
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < geodetic.size(); ++i) ours[i] = trans.geodetic2plane(geodetic[i], 117, 0, 500000, 0, 1);
  const double ours_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("geodetic2plane: %d points in %.3f s, %.3g conversions/s\n", count, ours_s, count / ours_s);

  const fs::path in = dir / "in.txt", out = dir / "out.txt", log = dir / "cct.log";
  writePoints(in, geodetic);
  const bench::ChildRun run = bench::run_child(
      {"/usr/bin/cct", "-d", "6", "-o", out.string(), "+proj=pipeline", "+step", "+proj=cart", "+a=6378137", "+b=6356752.314", "+step",
       "+proj=helmert", "+x=-15.4", "+y=22.7", "+z=8.9", "+rx=0.35", "+ry=-0.42", "+rz=0.61", "+s=1.2", "+convention=coordinate_frame",
       "+step", "+inv", "+proj=cart", "+a=6378137", "+rf=298.2572221", "+step", "+proj=tmerc", "+approx", "+lon_0=117", "+k=1",
       "+x_0=500000", "+a=6378137", "+rf=298.2572221", in.string()},
      log);
  const std::vector<Point> proj = readPoints(out);
  if (run.status != 0 || proj.size() != ours.size()) {
    std::printf("cct failed (status %d, %zu of %zu points); see %s\n", run.status, proj.size(), ours.size(), log.c_str());
    return 1;
  }
  double worst = 0;
  for (std::size_t i = 0; i < ours.size(); ++i)
    worst = std::max({worst, std::fabs(ours[i].x - proj[i].x), std::fabs(ours[i].y - proj[i].y)});
  std::printf("cct pipeline:   %d points in %.3f s wall (%.3f s CPU), %.3g conversions/s\n", count, run.wall_s, run.cpu_s,
              count / run.wall_s);
  std::printf("largest plane difference: %.3g m\n", worst);

  // Series error against the exact projection.
  for (double offset : {1.0, 3.0, 6.0}) {
    std::vector<Point> points;
    for (double b = 0; b <= 60.0001; b += 0.5) points.push_back({117 + offset, b, 0});
    writePoints(in, points);
    const bench::ChildRun exact = bench::run_child({"/usr/bin/cct", "-d", "6", "-o", out.string(), "+proj=tmerc", "+lon_0=117", "+k=1",
                                                    "+x_0=500000", "+a=6378137", "+rf=298.2572221", in.string()},
                                                   log);
    const std::vector<Point> ref = readPoints(out);
    if (exact.status != 0 || ref.size() != points.size()) return 1;
    double de = 0, dn = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Point p = trans.gaussPrj_geodetic2plane(points[i], 6378137, 6356752.31414, 1 / 298.2572221, 117, 0, 500000, 0, 1);
      de = std::max(de, std::fabs(p.x - ref[i].x));
      dn = std::max(dn, std::fabs(p.y - ref[i].y));
    }
    std::printf("series vs exact tmerc at %.0f deg from the meridian (lat 0-60): easting %.3g m, northing %.3g m\n", offset, de, dn);
  }
  fs::remove_all(dir);
  return 0;
}
