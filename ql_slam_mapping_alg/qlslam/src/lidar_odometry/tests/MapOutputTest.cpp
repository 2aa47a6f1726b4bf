// The legacy map output: the cell grid and the placing of key-frame points,
// the LiDAR mounting, the colouring by height and the LAS files, read back by
// two independent readers.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "mapping/MAPOptimization.h"
#include "ql_test/PythonOracle.h"
#include "ql_test/RunCommand.h"

namespace mapout_test {

using ql::qlslam_mapper::MAPOptimization;
using ql::qlslam_mapper::ParamServer;
using ql::qlslam_mapper::PointXYZIK;
using ql::qlslam_mapper::PointXYZIRPYT;
using XYZI = pcl::PointCloud<pcl::PointXYZI>;
using IKCloud = pcl::PointCloud<PointXYZIK>;
using RGBACloud = pcl::PointCloud<pcl::PointXYZRGBA>;

class MapOutput : public testing::Test {
 protected:
  void SetUp() override {
    ParamServer::releaseInstance();
    params = ParamServer::instance();
    params->reconstruction_scope_min = 1.0f;
    params->reconstruction_scope_max = 30.0f;
    params->cell_size = 20.0f;
    params->lbRotation = Eigen::Matrix3d::Identity();
    params->lbTranslation = Eigen::Vector3d::Zero();
  }
  void TearDown() override { ParamServer::releaseInstance(); }

  static PointXYZIK mapPoint(float z, float time, float intensity) {
    PointXYZIK p;
    p.x = 1.0f;
    p.y = -2.0f;
    p.z = z;
    p.data[3] = time;
    p.intensity = intensity;
    p.keyframe_index = 0;
    return p;
  }
  static pcl::PointXYZI lidarPoint(float x, float y, float z, float intensity = 5.0f) {
    pcl::PointXYZI p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.intensity = intensity;
    return p;
  }
  static std::size_t countLines(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  ParamServer* params = nullptr;
  qlslam_test::QlslamMessageCapture log;
};

TEST_F(MapOutput, CellGridFollowsTheLongerExtent) {
  struct Case {
    std::vector<std::pair<float, float>> xy;
    float scope, cell;
    bool alongX;
    float start;
    int count;
  };
  const Case cases[] = {
      {{{0, 0}, {10, 10}}, 90, 50, false, -90, 4},         // equal extents: strips along y, ceil(190 / 50)
      {{{-5, 0}, {30, 3}}, 30, 7, true, -35, 14},          // ceil(95 / 7 = 13.57)
      {{{0, 2}, {0, 12}}, 45, 20, false, -43, 5},          // 100 / 20 exactly
      {{{4, -1}, {4.5f, -1}}, 30, 0.25f, true, -26, 242},  // ceil(60.5 / 0.25)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    MAPOptimization m;
    params->reconstruction_scope_max = c.scope;
    params->cell_size = c.cell;
    for (auto [x, y] : c.xy) m.cloudKeyPositions->push_back(lidarPoint(x, y, 0));
    m.setupMapCells();
    EXPECT_EQ(m.mapCell_info.cellAlongX, c.alongX);
    EXPECT_EQ(m.mapCell_info.cellStart, c.start);
    EXPECT_EQ(m.mapCell_info.cellSize, c.cell);
    EXPECT_EQ(m.mapCell_info.cellCount, c.count);
    ASSERT_EQ(m.globalMapCloudCells.size(), static_cast<std::size_t>(c.count));
    for (const auto& cell : m.globalMapCloudCells) {
      ASSERT_NE(cell, nullptr);
      EXPECT_TRUE(cell->empty());
    }
  }
}

// Cells along y from -30 (key positions at y 0 and 10), 20 m wide. Points at
// exactly either scope are kept; a point half a cell below the grid lands in
// cell 0 by truncation, one and a half cells below is dropped and logged.
TEST_F(MapOutput, KeyFramePointsGoIntoTheirCells) {
  MAPOptimization m;
  m.cloudKeyPositions->push_back(lidarPoint(0, 0, 0));
  m.cloudKeyPositions->push_back(lidarPoint(0, 10, 0));
  m.setupMapCells();
  ASSERT_EQ(m.mapCell_info.cellCount, 4);  // ceil(70 / 20)
  ASSERT_EQ(m.mapCell_info.cellStart, -30.0f);

  XYZI::Ptr frame(new XYZI);
  frame->push_back(lidarPoint(1, 0, 0, 7));       // at the smallest range
  frame->push_back(lidarPoint(0, 30, 0, 8));      // at the largest range
  frame->push_back(lidarPoint(0.5f, 0, 0, 9));    // too near
  frame->push_back(lidarPoint(0, 30.01f, 0, 9));  // too far
  PointXYZIRPYT pose{};
  pose.x = 2.0f;
  pose.y = 1.0f;
  pose.z = 3.0f;
  pose.intensity = 6.0f;
  pose.time = 12.345;
  m.transformPointCloud_saveMap_cell(frame, pose);
  ASSERT_EQ(m.globalMapCloudCells[1]->size(), 1u);  // y = 1
  ASSERT_EQ(m.globalMapCloudCells[3]->size(), 1u);  // y = 31
  const PointXYZIK& near = m.globalMapCloudCells[1]->points[0];
  EXPECT_EQ(near.x, 3.0f);
  EXPECT_EQ(near.z, 3.0f);
  EXPECT_EQ(near.data[3], 12.345f);
  EXPECT_EQ(near.intensity, 7.0f);
  EXPECT_EQ(near.keyframe_index, 6);
  EXPECT_EQ(m.globalMapCloudCells[3]->points[0].y, 31.0f);
  EXPECT_EQ(m.globalMapCloudCells[3]->width, 1u);
  EXPECT_EQ(m.mapMinZ, 0.0f);  // the range starts at 0
  EXPECT_EQ(m.mapMaxZ, 3.0f);

  XYZI::Ptr below(new XYZI);
  below->push_back(lidarPoint(0, 0, -2));
  pose.y = -40.0f;  // half a cell below the grid: index -0.5 gives 0
  m.transformPointCloud_saveMap_cell(below, pose);
  ASSERT_EQ(m.globalMapCloudCells[0]->size(), 1u);
  EXPECT_EQ(m.globalMapCloudCells[0]->points[0].y, -40.0f);
  EXPECT_EQ(m.mapMinZ, 0.0f);  // z = 1 leaves the range
  EXPECT_EQ(log.text().find("error! mapCell_info"), std::string::npos);
  pose.y = -60.0f;  // index -1.5: outside
  m.transformPointCloud_saveMap_cell(below, pose);
  EXPECT_EQ(m.globalMapCloudCells[0]->size(), 1u);
  const std::string text = log.text();
  EXPECT_NE(text.find("error! mapCell_info = "), std::string::npos) << text;
  EXPECT_NE(text.find(" -30 20 4"), std::string::npos) << text;
}

namespace {

Eigen::Matrix3d rpyMatrix(double roll, double pitch, double yaw) {
  return (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

}  // namespace

// The legacy survey mounts its LiDAR with L_B_RPY = R_fix: then the points
// saved through the converted key pose land where the mapping placed them
// (pose times point), turned by R_w. With the identity mounting they do not.
TEST_F(MapOutput, SavedPointsLandWhereTheMappingPlacedThemWithTheSurveyMounting) {
  const Eigen::Vector3d mount(0.3, -0.2, 0.5);
  PointXYZIRPYT pose{};
  pose.roll = 0.1f;
  pose.pitch = -0.2f;
  pose.yaw = 0.7f;
  pose.x = 5.0f;
  pose.y = -3.0f;
  pose.z = 2.0f;
  const std::vector<Eigen::Vector3d> frame = {{4, 1, -1}, {-2, 7, 0.5}, {0.3, -9, 2}, {12, 3, -4}};
  const Eigen::Matrix3d rw = rpyMatrix(0, 0, std::acos(0.0));
  const Eigen::Matrix3d rp = rpyMatrix(pose.roll, pose.pitch, pose.yaw);
  const Eigen::Vector3d tp(pose.x, pose.y, pose.z);

  struct Case {
    const char* name;
    Eigen::Matrix3d mounting;
    bool lands;
  };
  Eigen::Matrix3d rfix;
  rfix << 0, 1, 0, 1, 0, 0, 0, 0, -1;
  const Case cases[] = {{"R_fix", rfix, true}, {"identity", Eigen::Matrix3d::Identity(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    params->lbRotation = c.mounting;
    params->lbTranslation = mount;
    params->reconstruction_scope_max = 90.0f;
    MAPOptimization m;
    m.mapCell_info = {1, -1000.0f, 2000.0f, true};
    m.globalMapCloudCells = {IKCloud::Ptr(new IKCloud)};
    XYZI::Ptr cloud(new XYZI);
    for (const Eigen::Vector3d& q : frame) cloud->push_back(lidarPoint(float(q.x()), float(q.y()), float(q.z())));
    PointXYZIRPYT converted = pose;
    m.lidarPoseToImuPose(converted);  // the key pose as the map saving reads it
    m.transformPointCloud_saveMap_cell(cloud, converted);
    ASSERT_EQ(m.globalMapCloudCells[0]->size(), frame.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
      const Eigen::Vector3d want = rw * (rp * frame[i] + tp);
      const Eigen::Vector3d got = m.globalMapCloudCells[0]->points[i].getVector3fMap().cast<double>();
      worst = std::max(worst, (got - want).norm());
    }
    if (c.lands)
      EXPECT_LT(worst, 1e-4);
    else
      EXPECT_GT(worst, 0.5);
  }
}

// Band edges of the range -3.7 ... 12.9, whose limits formed in double and
// rounded to float (z1 = -0.37999997, z2 = 0.28400004, z3 = 11.24) differ
// from single-precision ones (z1 = -0.37999988 would put the z1 row in band
// 1). The top keeps the colour before it, black when it comes first.
TEST_F(MapOutput, ColoursAtTheBandEdges) {
  struct Case {
    float z;
    int r, g, b;
  };
  const Case cases[] = {
      {12.9f, 0, 0, 0},                      // the top, first: black
      {-3.7f, 176, 23, 31},                  // zlo
      {-0.37999996542930603f, 127, 255, 0},  // z1: band 2 at t = 0
      {0.284000039100647f, 0, 255, 0},       // z2: band 3 at t = 0
      {11.239998817443848f, 0, 34, 221},     // just below z3
      {11.239999771118164f, 221, 0, 255},    // z3: above the split
      {12.9f, 221, 0, 255},                  // the top: the colour before it
  };
  for (const bool block : {false, true}) {
    SCOPED_TRACE(block ? "ColorByHeight_block" : "ColorByHeight");
    MAPOptimization m;
    m.mapMinZ = -3.7f;
    m.mapMaxZ = 12.9f;
    IKCloud::Ptr in(new IKCloud);
    for (const Case& c : cases) in->push_back(mapPoint(c.z, 4.5f, 300.7f));
    RGBACloud::Ptr out(new RGBACloud);
    EXPECT_TRUE(block ? m.ColorByHeight_block(in, out) : m.ColorByHeight(in, out));
    EXPECT_TRUE(in->empty());
    ASSERT_EQ(out->size(), std::size(cases));
    EXPECT_EQ(out->width, out->size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(i);
      const pcl::PointXYZRGBA& q = out->points[i];
      EXPECT_EQ(int(q.r), cases[i].r);
      EXPECT_EQ(int(q.g), cases[i].g);
      EXPECT_EQ(int(q.b), cases[i].b);
      EXPECT_EQ(int(q.a), 300 - 256);  // intensity truncated, low 8 bits
      EXPECT_EQ(q.z, cases[i].z);
      EXPECT_EQ(q.data[3], 4.5f);
    }
  }
  // The block colouring uses mapMinZ ... mapMaxZ, not the cloud's own range.
  MAPOptimization m;
  m.mapMaxZ = 10.0f;
  IKCloud::Ptr in(new IKCloud);
  in->push_back(mapPoint(2.0f, 0, 1));
  in->push_back(mapPoint(3.0f, 0, 1));
  RGBACloud::Ptr out(new RGBACloud);
  m.ColorByHeight_block(in, out);
  EXPECT_EQ(out->points[0].rgba & 0xFFFFFFu, (127u << 16) | (255u << 8));  // z1 of 0 ... 10
  const std::string text = log.text();
  EXPECT_NE(text.find("num_test =  0"), std::string::npos) << text;
  EXPECT_NE(text.find("pcl点云按Z方向上色成功!!!"), std::string::npos) << text;
}

// The removal keys a pose by its double time x 100, the colouring a point by
// its float slot x 100 in float: for times 0.29 and 0.57 these are 28 and 29,
// 56 and 57, so only the float keys remove the points of those slots.
TEST_F(MapOutput, PointsOfRemovedKeyPosesAreSkippedByTheFloatTimeKey) {
  struct Case {
    std::vector<std::int32_t> removed;
    std::vector<float> keptZ;
  };
  const Case cases[] = {{{29}, {1, 2}}, {{28, 56}, {0, 1, 2}}, {{57, 30}, {0}}, {{}, {0, 1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keptZ.size());
    log.clear();
    MAPOptimization m;
    m.removedKeyTimes = c.removed;
    IKCloud::Ptr in(new IKCloud);
    in->push_back(mapPoint(0.0f, 0.29f, 1));
    in->push_back(mapPoint(1.0f, 0.57f, 1));
    in->push_back(mapPoint(2.0f, 0.30f, 1));
    RGBACloud::Ptr out(new RGBACloud);
    m.ColorByHeight(in, out);
    ASSERT_EQ(out->size(), c.keptZ.size());
    for (std::size_t i = 0; i < c.keptZ.size(); ++i) EXPECT_EQ(out->points[i].z, c.keptZ[i]);
    const std::string skipped = "num_test =  " + std::to_string(3 - c.keptZ.size());
    EXPECT_NE(log.text().find(skipped), std::string::npos) << log.text();
  }
}

// Seven million points: coloured and written in chunks of three million
// (7, 4 and 1 million left at each chunk of the writer); both inputs end empty.
TEST_F(MapOutput, LargeCloudIsColouredAndWrittenInChunks) {
  const std::size_t n = 7000000;
  MAPOptimization m;
  m.mapMaxZ = 10.0f;
  IKCloud::Ptr in(new IKCloud);
  in->points.resize(n, mapPoint(0, 0, 1));
  for (std::size_t i = 0; i < n; ++i) in->points[i].z = static_cast<float>(i % 1000) * 0.01f;
  in->width = static_cast<std::uint32_t>(n);
  in->height = 1;
  RGBACloud::Ptr out(new RGBACloud);
  ASSERT_TRUE(m.ColorByHeight_block(in, out));
  EXPECT_TRUE(in->empty());
  ASSERT_EQ(out->size(), n);
  EXPECT_EQ(out->points[n - 1].z, 9.99f);
  EXPECT_EQ(out->width, n);

  const std::filesystem::path file = std::filesystem::temp_directory_path() / "mapout_large.las";
  ASSERT_TRUE(m.global_map_saveLAS(file.string(), out));
  EXPECT_TRUE(out->empty());
  EXPECT_EQ(std::filesystem::file_size(file), 227u + 34u * n);
  std::filesystem::remove(file);
  const std::string text = log.text();
  EXPECT_EQ(countLines(text, "cloud_color->points.size() = "), 3u);
  for (const char* left : {" 7000000", " 4000000", " 1000000"}) EXPECT_NE(text.find(left), std::string::npos) << left;
}

namespace {

// Reads a LAS 1.2 file of point format 3 with numpy, independently of the
// writer: the header fields and one line per point with real coordinates.
constexpr const char* kNumpyLasReader = R"(
import sys
import numpy as np
raw = open(sys.argv[1], 'rb').read()
head = np.dtype([('sig', 'S4'), ('src', '<u2'), ('enc', '<u2'), ('guid', 'S16'), ('vmaj', 'u1'), ('vmin', 'u1'),
                 ('sys', 'S32'), ('gen', 'S32'), ('day', '<u2'), ('year', '<u2'), ('hsize', '<u2'),
                 ('offset_to_points', '<u4'), ('nvlr', '<u4'), ('fmt', 'u1'), ('length', '<u2'), ('count', '<u4'),
                 ('by_return', '<u4', 5), ('scale', '<f8', 3), ('offset', '<f8', 3), ('bounds', '<f8', 6)])
assert head.itemsize == 227
h = np.frombuffer(raw[:227], dtype=head)[0]
print('header', h['sig'].decode(), h['vmaj'], h['vmin'], h['fmt'], h['length'], h['count'], h['offset_to_points'])
print('scale', *h['scale'])
print('offset', *h['offset'])
b = h['bounds']  # max x, min x, max y, min y, max z, min z
print('bounds', repr(b[1]), repr(b[3]), repr(b[5]), repr(b[0]), repr(b[2]), repr(b[4]))
rec = np.dtype([('X', '<i4'), ('Y', '<i4'), ('Z', '<i4'), ('intensity', '<u2'), ('flags', 'u1'), ('cls', 'u1'),
                ('angle', 'i1'), ('user', 'u1'), ('src', '<u2'), ('t', '<f8'), ('r', '<u2'), ('g', '<u2'),
                ('b', '<u2')])
assert rec.itemsize == 34
pts = np.frombuffer(raw[h['offset_to_points']:], dtype=rec)
print('records', len(pts))
for p in pts:
    print('point', repr(p['X'] * h['scale'][0] + h['offset'][0]), repr(p['Y'] * h['scale'][1] + h['offset'][1]),
          repr(p['Z'] * h['scale'][2] + h['offset'][2]), p['intensity'], p['r'], p['g'], p['b'], repr(p['t']))
)";

std::vector<std::vector<std::string>> linesStartingWith(const std::string& text, const std::string& word) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    if (!f.empty() && f[0] == word) out.push_back(f);
  }
  return out;
}

std::string hexOf(const std::string& file, int offset, int length) {
  const ql_test::CommandResult r = ql_test::runCommand(
      {"/usr/bin/xxd", "-p", "-s", std::to_string(offset), "-l", std::to_string(length), file});
  return r.out.substr(0, r.out.find('\n'));
}

// The numpy reader's output for file.
std::string numpyRead(ql_test::PythonOracle& oracle, const std::string& file) {
  std::ofstream(oracle.path("read_las.py")) << kNumpyLasReader;
  const ql_test::CommandResult r = ql_test::runPython(oracle.path("read_las.py"), {file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

}  // namespace

// The trajectory file of four key poses, one of them removed: three points
// through saveLAS, read back with xxd, numpy and the JavaScript LAS reader.
TEST_F(MapOutput, TrajectoryLasReadsBackIndependently) {
  ql_test::PythonOracle oracle;
  std::filesystem::create_directories(oracle.path("地图"));
  const std::string file = oracle.path("地图/traj.las").string();
  struct In {
    double x, y, z;
    float intensity, time;
    int r, g, b, alpha;
  };
  const In in[] = {{1234.56789, -0.5, 0.0, 12.9f, 0.5f, 176, 23, 31, 12},
                   {-17.25, 88.0001, 5.0, 255.0f, 1.25f, 0, 168, 87, 255},
                   {3.3333, 2.2222, 10.0, 263.0f, 2.75f, 0, 168, 87, 7}};
  MAPOptimization m;
  m.removedKeyTimes = {29};
  IKCloud::Ptr cloud(new IKCloud);
  for (const In& p : in) {
    PointXYZIK q = mapPoint(float(p.z), p.time, p.intensity);
    q.x = float(p.x);
    q.y = float(p.y);
    cloud->push_back(q);
  }
  cloud->points.insert(cloud->points.begin() + 1, mapPoint(2.0f, 0.29f, 1));  // removed
  ASSERT_TRUE(m.saveLAS(file, cloud));
  EXPECT_TRUE(cloud->empty());
  EXPECT_NE(log.text().find("cloud_temp.size() =  4"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("cloud.size() =  3"), std::string::npos) << log.text();

  EXPECT_EQ(std::filesystem::file_size(oracle.path("地图/traj.las")), 227u + 3u * 34u);
  EXPECT_EQ(hexOf(file, 0, 4), "4c415346");  // "LASF"
  EXPECT_EQ(hexOf(file, 24, 2), "0102");     // version 1.2
  EXPECT_EQ(hexOf(file, 104, 1), "03");      // point format 3

  const std::string py = numpyRead(oracle, file);
  ASSERT_EQ(linesStartingWith(py, "header").size(), 1u) << py;
  EXPECT_EQ(linesStartingWith(py, "header")[0], (std::vector<std::string>{"header", "LASF", "1", "2", "3", "34", "3", "227"}));
  EXPECT_EQ(linesStartingWith(py, "scale")[0], (std::vector<std::string>{"scale", "0.0001", "0.0001", "0.0001"}));
  EXPECT_EQ(linesStartingWith(py, "offset")[0], (std::vector<std::string>{"offset", "0.0", "0.0", "0.0"}));
  // The bounds are the float coordinates' own, widened to double.
  const double bounds[] = {-17.25, -0.5, 0.0, 1234.56789f, 88.0001f, 10.0};
  const auto pyBounds = linesStartingWith(py, "bounds");
  ASSERT_EQ(pyBounds.size(), 1u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(std::stod(pyBounds[0][i + 1]), bounds[i]) << i;
  const auto pyPoints = linesStartingWith(py, "point");
  ASSERT_EQ(pyPoints.size(), 3u) << py;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::string>& f = pyPoints[i];
    EXPECT_NEAR(std::stod(f[1]), in[i].x, 1e-4);
    EXPECT_NEAR(std::stod(f[2]), in[i].y, 1e-4);
    EXPECT_NEAR(std::stod(f[3]), in[i].z, 1e-4);
    EXPECT_EQ(std::stoi(f[4]), in[i].alpha);
    EXPECT_EQ(std::stoi(f[5]), in[i].r);
    EXPECT_EQ(std::stoi(f[6]), in[i].g);
    EXPECT_EQ(std::stoi(f[7]), in[i].b);
    EXPECT_EQ(std::stod(f[8]), double(in[i].time));
  }

  // A second reader written by others (no GPS time: numpy covers it).
  const char* oracleDir = std::getenv("QL_LAS_ORACLE_DIR");
  ASSERT_NE(oracleDir, nullptr);
  const std::filesystem::path script = std::filesystem::path(oracleDir) / "read-las.mjs";
  if (!std::filesystem::exists("/usr/bin/node") ||
      !std::filesystem::exists(std::filesystem::path(oracleDir) / "node_modules/@loaders.gl/las/package.json"))
    GTEST_SKIP() << "@loaders.gl/las is not installed in " << oracleDir << " (scripts/setup.sh installs it)";
  const ql_test::CommandResult js = ql_test::runCommand({"/usr/bin/node", script.string(), file});
  ASSERT_EQ(js.exitCode, 0) << js.err;
  const auto jsHead = linesStartingWith(js.out, "points_offset");
  ASSERT_EQ(jsHead.size(), 1u) << js.out;
  EXPECT_EQ(jsHead[0], (std::vector<std::string>{"points_offset", "227", "format", "3", "length", "34", "count", "3"}));
  const auto mins = linesStartingWith(js.out, "mins");
  const auto maxs = linesStartingWith(js.out, "maxs");
  ASSERT_EQ(mins.size(), 1u);
  ASSERT_EQ(maxs.size(), 1u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(std::stod(mins[0][i + 1]), bounds[i], 1e-9);
    EXPECT_NEAR(std::stod(maxs[0][i + 1]), bounds[i + 3], 1e-4);
  }
  const auto jsPoints = linesStartingWith(js.out, "point");
  ASSERT_EQ(jsPoints.size(), 3u) << js.out;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::string>& f = jsPoints[i];
    EXPECT_NEAR(std::stod(f[1]), in[i].x, 1e-4);
    EXPECT_NEAR(std::stod(f[2]), in[i].y, 1e-4);
    EXPECT_NEAR(std::stod(f[3]), in[i].z, 1e-4);
    EXPECT_EQ(std::stoi(f[4]), in[i].r);
    EXPECT_EQ(std::stoi(f[5]), in[i].g);
    EXPECT_EQ(std::stoi(f[6]), in[i].b);
    EXPECT_EQ(std::stoi(f[7]), in[i].alpha);
  }
}

// An empty cloud gives a header-only file with the untouched bounds; a
// folder that cannot be written gives false and the log line.
TEST_F(MapOutput, EmptyCloudAndUnwritableFolder) {
  ql_test::PythonOracle oracle;
  const std::string file = oracle.path("empty.las").string();
  MAPOptimization m;
  ASSERT_TRUE(m.global_map_saveLAS(file, RGBACloud::Ptr(new RGBACloud)));
  EXPECT_EQ(std::filesystem::file_size(file), 227u);
  const std::string py = numpyRead(oracle, file);
  ASSERT_EQ(linesStartingWith(py, "header").size(), 1u) << py;
  EXPECT_EQ(linesStartingWith(py, "header")[0][6], "0");
  EXPECT_EQ(linesStartingWith(py, "bounds")[0],
            (std::vector<std::string>{"bounds", "100000000.0", "100000000.0", "100000000.0", "-100000000.0",
                                      "-100000000.0", "-100000000.0"}));
  EXPECT_EQ(linesStartingWith(py, "records")[0][1], "0");

  // A plain file as the folder: not even root can create a file below it.
  std::ofstream(oracle.path("plain")) << "x";
  const std::string bad = oracle.path("plain").string() + "/map.las";
  RGBACloud::Ptr cloud(new RGBACloud);
  cloud->resize(2);
  log.clear();
  EXPECT_FALSE(m.global_map_saveLAS(bad, cloud));
  EXPECT_TRUE(cloud->empty());
  EXPECT_NE(log.text().find("failed to open  \"" + bad + "\""), std::string::npos) << log.text();
  IKCloud::Ptr trajectory(new IKCloud);
  trajectory->push_back(mapPoint(1, 0, 1));
  EXPECT_FALSE(m.saveLAS(bad, trajectory));
  EXPECT_TRUE(trajectory->empty());
}

}  // namespace mapout_test
