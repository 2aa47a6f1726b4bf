// What the occupancy-map tests share: a view of the converter's steps and
// state, clouds from point lists, files read whole, and a working folder
// that is the current directory for as long as it lives (buildPGM writes
// beside it, in "..").
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "ql_pc_alg/Ply2Pgm.h"

// Runs single steps of the converter and exposes the state they leave. The numbers come back as
// copies; config, image and both hit vectors come back as references into the converter, so they
// follow later steps and must not outlive it.
struct Ply2PgmInspector {
  static double minX(const Ply2Pgm& p) { return p.minX; }
  static double maxX(const Ply2Pgm& p) { return p.maxX; }
  static double minY(const Ply2Pgm& p) { return p.minY; }
  static double maxY(const Ply2Pgm& p) { return p.maxY; }
  static double mapResolution(const Ply2Pgm& p) { return p.mapResolution; }
  static int32_t mapWidth(const Ply2Pgm& p) { return p.mapWidth; }
  static int32_t mapHeight(const Ply2Pgm& p) { return p.mapHeight; }
  static double originX(const Ply2Pgm& p) { return p.originX; }
  static double originY(const Ply2Pgm& p) { return p.originY; }
  static const Ply2PgmConfig& config(const Ply2Pgm& p) { return p.config; }
  static const std::vector<uint8_t>& image(const Ply2Pgm& p) { return p.image; }
  static const std::vector<int32_t>& groundHits(const Ply2Pgm& p) { return p.groundHits; }
  static const std::vector<int32_t>& obstacleHits(const Ply2Pgm& p) { return p.obstacleHits; }
  static void findXYLimit(Ply2Pgm& p, Ply2Pgm::CloudPtr cloud) { p.findXYLimit(cloud); }
  static void ensureMapMeta(Ply2Pgm& p) { p.ensureMapMeta(); }
  // Obstacles and ground share recordHits; only the counter vector passed in differs.
  static void recordObstacles(Ply2Pgm& p, Ply2Pgm::CloudPtr cloud) { p.recordHits(cloud, p.obstacleHits); }
  static void recordGround(Ply2Pgm& p, Ply2Pgm::CloudPtr cloud) { p.recordHits(cloud, p.groundHits); }
  static void gengratePGM(Ply2Pgm& p, const std::string& path) { p.gengratePGM(path); }
  // Takes the caller's pointer by reference, unlike the steps above, so a filter that re-seats it
  // changes the caller's cloud.
  static void radiusOutlierFilter(Ply2Pgm& p, Ply2Pgm::CloudPtr& cloud) { p.RadiusOutlierFilter(cloud); }
};

namespace ply2pgm_test {

inline Ply2Pgm::CloudPtr cloudOf(std::initializer_list<pcl::PointXYZ> points) {
  Ply2Pgm::CloudPtr c(new pcl::PointCloud<pcl::PointXYZ>);
  for (const pcl::PointXYZ& p : points) c->push_back(p);
  return c;
}

// A file that can't be opened gives an empty string, the same as an empty file.
inline std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A raw PGM as its header fields and pixel rows (empty on a bad header).
struct Pgm {
  int width = 0, height = 0, maxval = 0;
  std::vector<uint8_t> pixels;
  // Rows lie one after another: with width 4, at(2, 1) reads pixels[9]. Nothing checks the range,
  // so test pixels for empty first.
  uint8_t at(int row, int col) const { return pixels[static_cast<std::size_t>(row) * width + col]; }
};

inline Pgm readPgm(const std::filesystem::path& path) {
  const std::string bytes = fileBytes(path);
  std::istringstream in(bytes);
  std::string magic;
  Pgm p;
  in >> magic >> p.width >> p.height >> p.maxval;
  if (magic != "P5" || !in) return {};
  // Skipping all white space here would also eat leading pixels whose value is 10 or 32.
  in.get();  // the one white-space byte before the pixels
  const std::size_t start = static_cast<std::size_t>(in.tellg());
  // One byte per pixel, no more and no fewer: "P5\n3 2\n255\n" is 11 bytes, so a 3 by 2 image
  // needs a file of 17.
  if (bytes.size() - start != static_cast<std::size_t>(p.width) * p.height) return {};
  p.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
  return p;
}

class ScopedWorkingDir {
 public:
  // previous_ is taken before anything changes, and entering dir comes last, so a constructor that
  // throws leaves the working directory as it was. The folder stays on disk afterwards.
  explicit ScopedWorkingDir(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
  }
  ~ScopedWorkingDir() { std::filesystem::current_path(previous_); }
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace ply2pgm_test
