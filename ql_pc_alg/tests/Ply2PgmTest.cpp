// The occupancy map on small hand-made clouds: the grid rule, the files as
// pnmfile and python3-yaml read them, the free-area rules, the slices and
// the radius passes, and the grids that cannot be written.
#include "ql_pc_alg/Ply2Pgm.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Ply2PgmTestSupport.h"
#include "ql_test/PythonOracle.h"
#include "ql_test/RunCommand.h"

namespace {

namespace fs = std::filesystem;
using ply2pgm_test::cloudOf;
using ply2pgm_test::fileBytes;
using ply2pgm_test::readPgm;

// Resolution 0.5 and margin 2 over obstacles spanning 0..10 x 0..5.
Ply2PgmConfig halfMetreConfig() {
  Ply2PgmConfig c;
  c.resolution = 0.5;
  c.margin = 2.0;
  return c;
}

Ply2Pgm::CloudPtr spanObstacles() { return cloudOf({{0, 0, 0}, {10, 5, 0}, {3, 1, 0}}); }

TEST(Ply2PgmTest, ConfigDefaultsAndCopiesKeepEveryField) {
  const Ply2PgmConfig c;
  EXPECT_EQ(c.resolution, 0.05);
  EXPECT_EQ(c.voxel_size, 0.01);
  EXPECT_EQ(c.scanner_height, 0.0);
  EXPECT_EQ(c.scanner_tolerance, 0.0);
  EXPECT_EQ(c.lidar_height, 0.0);
  EXPECT_EQ(c.lidar_tolerance, 0.0);
  EXPECT_EQ(c.radius_filter_size_0, 0.1);
  EXPECT_EQ(c.radius_filter_threshold_0, 7.0);
  EXPECT_EQ(c.radius_filter_size_1, 0.4);
  EXPECT_EQ(c.radius_filter_threshold_1, 40.0);
  EXPECT_EQ(c.margin, 2.0);
  EXPECT_EQ(c.occ_threshold_size, 1);
  EXPECT_EQ(c.cvSize, 7);
  EXPECT_EQ(c.map_free_img_thre, 80);
  EXPECT_EQ(c.ground_height, 0.0);

  const Ply2Pgm fresh;
  EXPECT_EQ(Ply2PgmInspector::minX(fresh), 1.7976931348623157e308);
  EXPECT_EQ(Ply2PgmInspector::minY(fresh), 1.7976931348623157e308);
  EXPECT_EQ(Ply2PgmInspector::maxX(fresh), -1.7976931348623157e308);
  EXPECT_EQ(Ply2PgmInspector::maxY(fresh), -1.7976931348623157e308);
  EXPECT_EQ(Ply2PgmInspector::mapResolution(fresh), 0.0);

  // A converter with a map in it copies whole, its vectors included.
  ql_test::PythonOracle dir;
  Ply2Pgm p;
  Ply2PgmConfig cfg = halfMetreConfig();
  cfg.ground_height = -1.25;
  p.setConfig(cfg);
  p.outputPGM(spanObstacles(), cloudOf({{1, 1, 0}}), dir.path("m").string());
  Ply2Pgm copy(p);
  Ply2Pgm assigned;
  assigned = p;
  for (const Ply2Pgm* q : {&copy, &assigned}) {
    EXPECT_EQ(Ply2PgmInspector::config(*q).ground_height, -1.25);
    EXPECT_EQ(Ply2PgmInspector::mapResolution(*q), 0.5);
    EXPECT_EQ(Ply2PgmInspector::mapWidth(*q), 28);
    EXPECT_EQ(Ply2PgmInspector::maxX(*q), 10.0);
    EXPECT_EQ(Ply2PgmInspector::image(*q), Ply2PgmInspector::image(p));
    EXPECT_EQ(Ply2PgmInspector::groundHits(*q), Ply2PgmInspector::groundHits(p));
    EXPECT_EQ(Ply2PgmInspector::obstacleHits(*q), Ply2PgmInspector::obstacleHits(p));
  }
}

TEST(Ply2PgmTest, GridExampleGivesOriginSizeAndCells) {
  ql_test::PythonOracle dir;
  Ply2Pgm p;
  p.setConfig(halfMetreConfig());
  // Half a cell left of column 0's centre still counts; -2.3 is outside.
  p.outputPGM(spanObstacles(), cloudOf({{-2.25f, 0, 0}, {-2.3f, 0, 0}}), dir.path("grid").string());
  EXPECT_EQ(Ply2PgmInspector::originX(p), -2.0);
  EXPECT_EQ(Ply2PgmInspector::originY(p), -2.0);
  ASSERT_EQ(Ply2PgmInspector::mapWidth(p), 28);
  ASSERT_EQ(Ply2PgmInspector::mapHeight(p), 18);
  const std::vector<int32_t>& obstacles = Ply2PgmInspector::obstacleHits(p);
  ASSERT_EQ(obstacles.size(), 28u * 18u);
  EXPECT_EQ(obstacles[24 + 14 * 28], 1) << "(10, 5) in cell (24, 14)";
  EXPECT_EQ(obstacles[4 + 4 * 28], 1) << "(0, 0) in cell (4, 4)";
  const std::vector<int32_t>& ground = Ply2PgmInspector::groundHits(p);
  ASSERT_EQ(ground.size(), 28u * 18u);
  EXPECT_EQ(ground[0 + 4 * 28], 1) << "x = -2.25 in column 0";
  int total = 0;
  for (const int32_t h : ground) total += h;
  EXPECT_EQ(total, 1) << "x = -2.3 is dropped";

  // Counting again adds to the counts: the vectors are resized, not cleared.
  Ply2PgmInspector::recordObstacles(p, cloudOf({{10, 5, 0}}));
  EXPECT_EQ(Ply2PgmInspector::obstacleHits(p)[24 + 14 * 28], 2);
  EXPECT_EQ(Ply2PgmInspector::obstacleHits(p)[4 + 4 * 28], 1);
}

TEST(Ply2PgmTest, FilesReadBackThroughPnmfileYamlAndTheirBytes) {
  // A folder name outside ASCII: the paths pass as UTF-8 bytes.
  ql_test::PythonOracle dir;
  const fs::path folder = dir.path("карта");
  fs::create_directories(folder);
  const std::string base = (folder / "map").string();
  Ply2Pgm p;
  p.setConfig(halfMetreConfig());
  p.outputPGM(spanObstacles(), cloudOf({{5, 2, 0}}), base);

  const ql_test::CommandResult pnm = ql_test::runCommand({"pnmfile", base + ".pgm"});
  ASSERT_EQ(pnm.exitCode, 0) << pnm.err;
  EXPECT_NE(pnm.out.find("PGM raw, 28 by 18  maxval 255"), std::string::npos) << pnm.out;

  const ply2pgm_test::Pgm pgm = readPgm(base + ".pgm");
  ASSERT_EQ(pgm.width, 28);
  ASSERT_EQ(pgm.height, 18);
  for (const uint8_t v : pgm.pixels) EXPECT_TRUE(v == 0 || v == 205 || v == 254) << int(v);
  // File row r is cell row 17 - r: the largest y comes first.
  EXPECT_EQ(pgm.at(17 - 14, 24), 0) << "(10, 5)";
  EXPECT_EQ(pgm.at(17 - 4, 4), 0) << "(0, 0)";
  EXPECT_EQ(pgm.at(17 - 4, 24), 205);
  EXPECT_EQ(pgm.at(17 - 8, 14), 254) << "the ground cell (5, 2)";

  const std::string wantYaml = "image: " + base +
                               ".pgm\nresolution: 0.500000\norigin: [-2.000000, -2.000000, 0.000000]\nnegate: 0\n"
                               "occupied_thresh: 0.650000\nfree_thresh: 0.196000\n\n";
  EXPECT_EQ(fileBytes(base + ".yaml"), wantYaml);

  ASSERT_EQ(dir.run(R"(
import yaml
m = yaml.safe_load(open('карта/map.yaml', encoding='utf-8'))
print(m['image'])
print(m['resolution'], m['origin'], m['negate'], m['occupied_thresh'], m['free_thresh'])
)"),
            0)
      << dir.log();
  EXPECT_EQ(dir.log(), base + ".pgm\n0.5 [-2.0, -2.0, 0.0] 0 0.65 0.196\n");
}

// Obstacles at (0, 0) and (21, 21) span a 21 x 21 grid of 1 m cells (origin
// 0, no margin; the far point itself lies in cell 21, outside), ground points in cells (10, 10) and (11, 10), and an obstacle in
// (11, 10) too: the ground spreads from both, the occupied cell stays 0.
struct FreeAreaCase {
  const char* what;
  int cvSize;
  int threshold;
  int reach;  // cells of reach in x and y; -1: no free cell
};

TEST(Ply2PgmTest, FreeAreaReachThresholdAndOccupiedCells) {
  const std::vector<FreeAreaCase> cases = {
      {"default kernel: 3 cells, diagonals included", 7, 80, 3},
      {"threshold 253 still frees", 7, 253, 3},
      {"threshold 254 leaves no free cell", 7, 254, -1},
      {"kernel 3: 1 cell", 3, 80, 1},
  };
  for (const FreeAreaCase& c : cases) {
    SCOPED_TRACE(c.what);
    ql_test::PythonOracle dir;
    Ply2PgmConfig cfg;
    cfg.resolution = 1.0;
    cfg.margin = 0.0;
    cfg.cvSize = c.cvSize;
    cfg.map_free_img_thre = static_cast<uint8_t>(c.threshold);
    Ply2Pgm p;
    p.setConfig(cfg);
    p.outputPGM(cloudOf({{0, 0, 5}, {21, 21, 5}, {11, 10, 5}}), cloudOf({{10, 10, 0}, {11, 10, 0}}),
                dir.path("free").string());
    const ply2pgm_test::Pgm pgm = readPgm(dir.path("free.pgm"));
    ASSERT_EQ(pgm.width, 21);
    ASSERT_EQ(pgm.height, 21);
    for (int j = 0; j < 21; ++j) {
      for (int i = 0; i < 21; ++i) {
        const bool occupied = (i == 0 && j == 0) || (i == 11 && j == 10);
        bool inReach = false;
        for (const int gi : {10, 11}) inReach = inReach || (c.reach >= 0 && std::abs(i - gi) <= c.reach && std::abs(j - 10) <= c.reach);
        const int want = occupied ? 0 : (inReach ? 254 : 205);
        ASSERT_EQ(pgm.at(20 - j, i), want) << "cell " << i << ", " << j;
      }
    }
  }
}

TEST(Ply2PgmTest, SlicesAndTheGroundBand) {
  Ply2PgmConfig cfg;
  cfg.scanner_tolerance = 0.1;
  cfg.lidar_height = 1.0;
  cfg.lidar_tolerance = 0.05;
  cfg.radius_filter_threshold_0 = 0;  // no radius passes here
  cfg.radius_filter_threshold_1 = 0;
  Ply2Pgm p;
  p.setConfig(cfg);
  // The band is the ground slice widened by 0.3 m: -0.4 .. 0.4 inclusive.
  const Ply2Pgm::CloudPtr column =
      cloudOf({{0, 0, -0.41f}, {0, 0, -0.4f}, {0, 0, 0}, {0, 0, 0.4f}, {0, 0, 0.41f}, {0, 0, 1.04f}, {0, 0, 1.06f}});
  const Ply2Pgm::CloudPtr band = p.extractGroundPlaneCloud(column);
  ASSERT_TRUE(band);
  ASSERT_EQ(band->size(), 3u);
  EXPECT_EQ((*band)[0].z, -0.4f);
  EXPECT_EQ((*band)[2].z, 0.4f);
  EXPECT_FALSE(p.extractGroundPlaneCloud(cloudOf({{0, 0, 2}}))) << "empty band";
  EXPECT_FALSE(p.extractGroundPlaneCloud(cloudOf({}))) << "empty input";
  EXPECT_FALSE(p.extractGroundPlaneCloud(nullptr));

  Ply2Pgm::CloudPtr obstacles, ground;
  ASSERT_EQ(p.extractPGMCloud(column, obstacles, ground), 0);
  ASSERT_EQ(obstacles->size(), 1u);
  EXPECT_EQ((*obstacles)[0].z, 1.04f);
  ASSERT_EQ(ground->size(), 1u);
  EXPECT_EQ((*ground)[0].z, 0.0f);

  const Ply2Pgm::CloudPtr keptObstacles = obstacles, keptGround = ground;
  EXPECT_EQ(p.extractPGMCloud(cloudOf({}), obstacles, ground), -1);
  EXPECT_EQ(p.extractPGMCloud(nullptr, obstacles, ground), -1);
  EXPECT_EQ(obstacles, keptObstacles);
  EXPECT_EQ(ground, keptGround);
}

TEST(Ply2PgmTest, RadiusPassesDropStrayPointsAndKeepWalls) {
  // A wall at 2 cm spacing inside the slice, a lone point 3 m away and a
  // tight clump of 10 points: the clump passes the first pass (9 others
  // within 0.1 m) and fails the second (fewer than 40 within 0.4 m).
  Ply2Pgm::CloudPtr cloud(new pcl::PointCloud<pcl::PointXYZ>);
  std::size_t wall = 0;
  for (int i = 0; i <= 100; ++i)
    for (int k = -5; k <= 5; ++k, ++wall) cloud->push_back({0.02f * i, 0.0f, 1.0f + 0.02f * k});
  cloud->push_back({5.0f, 3.0f, 1.0f});
  for (int i = 0; i < 10; ++i) cloud->push_back({-3.0f + 0.005f * i, 2.0f, 1.0f});

  Ply2PgmConfig cfg;
  cfg.lidar_height = 1.0;
  cfg.lidar_tolerance = 0.15;
  Ply2Pgm p;
  p.setConfig(cfg);
  Ply2Pgm::CloudPtr obstacles, ground;
  ASSERT_EQ(p.extractPGMCloud(cloud, obstacles, ground), 0);
  EXPECT_EQ(obstacles->size(), wall);
  for (const pcl::PointXYZ& q : obstacles->points) EXPECT_TRUE(q.y == 0.0f) << q;

  // The first pass alone keeps the clump.
  Ply2PgmConfig firstOnly = cfg;
  firstOnly.radius_filter_threshold_1 = 0;
  Ply2Pgm q;
  q.setConfig(firstOnly);
  ASSERT_EQ(q.extractPGMCloud(cloud, obstacles, ground), 0);
  EXPECT_EQ(obstacles->size(), wall + 10);
}

TEST(Ply2PgmTest, EmptyObstaclesAndUnholdableGridsWriteNothing) {
  ql_test::PythonOracle dir;
  const fs::path work = dir.path("run");
  ply2pgm_test::ScopedWorkingDir cwd(work);
  Ply2Pgm empty;
  empty.setConfig(halfMetreConfig());
  testing::internal::CaptureStdout();
  empty.outputPGM(cloudOf({}), cloudOf({{1, 1, 0}}), dir.path("none").string());
  empty.outputPGM(nullptr, cloudOf({{1, 1, 0}}), dir.path("none").string());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // A PLY that cannot be read, and one whose obstacle slice is empty.
  std::ofstream(dir.path("high.ply")) << "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\n"
                                         "property float y\nproperty float z\nend_header\n0 0 9\n1 1 9\n";
  for (const std::string ply : {dir.path("missing.ply").string(), dir.path("high.ply").string()}) {
    SCOPED_TRACE(ply);
    Ply2PgmConfig cfg = halfMetreConfig();
    cfg.scanner_height = 1.5;
    cfg.lidar_height = 1.0;
    cfg.lidar_tolerance = 0.1;
    Ply2Pgm p;
    p.setConfig(cfg);
    testing::internal::CaptureStdout();
    p.buildPGM(ply, dir.path("none").string());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Ply2Pgm::findXYLimit] input cloud is empty!\n");
    EXPECT_TRUE(Ply2PgmInspector::image(p).empty());
  }

  // 1 mm cells over 100 km: 10^16 cells.
  Ply2PgmConfig fine;
  fine.resolution = 0.001;
  Ply2Pgm big;
  big.setConfig(fine);
  testing::internal::CaptureStdout();
  big.outputPGM(cloudOf({{0, 0, 0}, {100000, 100000, 0}}), cloudOf({}), dir.path("none").string());
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("100004000 x 100004000"), std::string::npos) << said;
  EXPECT_TRUE(Ply2PgmInspector::obstacleHits(big).empty());

  // Non-finite and zero cell sizes give no grid either.
  for (const double r : {0.0, -0.5, std::numeric_limits<double>::quiet_NaN()}) {
    Ply2PgmConfig odd;
    odd.resolution = r;
    Ply2Pgm p;
    p.setConfig(odd);
    testing::internal::CaptureStdout();
    p.outputPGM(cloudOf({{0, 0, 0}, {1, 1, 0}}), cloudOf({}), dir.path("none").string());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("map size"), std::string::npos) << r;
  }

  for (const char* name : {"none.pgm", "none.yaml", "scan_cloud.ply", "ground_cloud.ply"})
    EXPECT_FALSE(fs::exists(dir.path(name))) << name;
}

TEST(Ply2PgmTest, UnwritableYamlIsReportedAndThePgmStays) {
  ql_test::PythonOracle dir;
  const std::string base = dir.path("map").string();
  fs::create_directories(base + ".yaml");  // a folder where the file would go
  Ply2Pgm p;
  p.setConfig(halfMetreConfig());
  testing::internal::CaptureStdout();
  p.outputPGM(spanObstacles(), cloudOf({}), base);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Open " + base + ".yaml failed!\n");
  EXPECT_EQ(readPgm(base + ".pgm").width, 28);
}

}  // namespace
