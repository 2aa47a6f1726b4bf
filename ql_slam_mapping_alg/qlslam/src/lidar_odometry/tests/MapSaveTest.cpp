// The map saving at the end of a legacy run on small synthetic runs: the
// thinning, filtering and removal rules, the mark file, the failures, the
// cells of the band windows, and the result container walked by python's
// struct and read back by the container library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "QlslamMessageCapture.h"
#include "common/Utf8Path.h"
#include "config/ParamServer.h"
#include "mapping/MAPOptimization.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qlslam_mapper/Data_combine_tool.h"

namespace mapsave_test {

using ql::qlslam_mapper::MAPOptimization;
using ql::qlslam_mapper::motor_DATA;
using ql::qlslam_mapper::ParamServer;
using ql::qlslam_mapper::PointXYZIRPYT;
using XYZI = pcl::PointCloud<pcl::PointXYZI>;
namespace fs = std::filesystem;

std::string msRead(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

template <typename T>
T msWord(const std::string& bytes, std::size_t at) {
  T v{};
  if (at + sizeof(T) <= bytes.size()) std::memcpy(&v, bytes.data() + at, sizeof(T));
  return v;
}

// The points of a LAS 1.2 file (x, y, z from the scaled integers); empty
// when it does not read.
std::vector<Eigen::Vector3d> msLasPoints(const fs::path& path) {
  const std::string b = msRead(path);
  std::vector<Eigen::Vector3d> out;
  if (b.size() < 227 || b.compare(0, 4, "LASF") != 0) return out;
  const std::uint32_t offset = msWord<std::uint32_t>(b, 96);
  const std::uint16_t length = msWord<std::uint16_t>(b, 105);
  const std::uint32_t count = msWord<std::uint32_t>(b, 107);
  const double sx = msWord<double>(b, 131), sy = msWord<double>(b, 139), sz = msWord<double>(b, 147);
  const double ox = msWord<double>(b, 155), oy = msWord<double>(b, 163), oz = msWord<double>(b, 171);
  for (std::uint32_t i = 0; i < count && offset + (i + 1) * std::size_t{length} <= b.size(); ++i) {
    const std::size_t at = offset + i * std::size_t{length};
    out.emplace_back(msWord<std::int32_t>(b, at) * sx + ox, msWord<std::int32_t>(b, at + 4) * sy + oy,
                     msWord<std::int32_t>(b, at + 8) * sz + oz);
  }
  return out;
}

// A floor patch 0.8 m below the sensor (1.6 m square, 5 cm spacing).
XYZI::Ptr msPatch() {
  XYZI::Ptr c(new XYZI);
  for (int i = -16; i <= 16; ++i)
    for (int j = -16; j <= 16; ++j) {
      pcl::PointXYZI p;
      p.x = 0.05f * i;
      p.y = 0.05f * j;
      p.z = -0.8f;
      p.intensity = 10.0f;
      c->push_back(p);
    }
  return c;
}

class MapSave : public testing::Test {
 protected:
  void SetUp() override {
    ParamServer::releaseInstance();
    params = ParamServer::instance();
    params->surf_num = 5;
    params->scan_s_search_n = 5;
    params->project_savePath = dir.str() + "/结果/";
    params->project_tempPath = dir.str() + "/temp/";
    params->project_name = "工程";
    fs::create_directories(fs::u8path(params->project_savePath));
    fs::create_directories(fs::u8path(params->project_tempPath));
    params->setFilterMode = true;
    params->tra_filter_dis_th = 0.05f;
    params->tra_filter_ang_th = 0.05f;
    params->map_filter_th = 1.0f;
    params->filterDensityTh = 0.0001f;
    params->chunkFliterPoseSizeTh = 1000;
    params->map_filter_ratio_th = 0.5f;
    params->cell_size = 20.0f;
    params->reconstruction_scope_min = 0.5f;
    params->reconstruction_scope_max = 30.0f;
    params->lbRotation = Eigen::Matrix3d::Identity();
  }
  void TearDown() override { ParamServer::releaseInstance(); }

  // n key frames 1 m apart along x, 0.5 s apart, each with the patch.
  static void msRun(MAPOptimization& m, int n) {
    m.baseTime = 1700000000u;
    for (int k = 0; k < n; ++k) {
      PointXYZIRPYT pose{};
      pose.x = static_cast<float>(k);
      pose.intensity = static_cast<float>(k);
      pose.time = 0.5 * k;
      m.cloudKeyPoses6D->push_back(pose);
      pcl::PointXYZI position;
      position.x = pose.x;
      position.y = position.z = 0.0f;
      position.intensity = pose.intensity;
      m.cloudKeyPositions->push_back(position);
      m.keyFrameClouds.push_back(msPatch());
    }
  }
  std::string stem() const { return params->project_savePath + params->project_name; }
  std::uint64_t basetimeRows() const {
    return msWord<std::uint64_t>(msRead(fs::u8path(params->project_tempPath + "temp_1.qldata")), 24);
  }

  test_support::TempDir dir{"map_save"};
  ParamServer* params = nullptr;
  qlslam_test::QlslamMessageCapture log;
};

TEST_F(MapSave, ThinningFilteringRemovalAndMarksByRule) {
  struct Case {
    const char* name;
    int poses;
    std::function<void(MAPOptimization&)> edit;
    bool result;
    bool filtered;
    std::uint64_t rows;         // of the base-time part
    std::size_t removed;        // key poses removed after the filter
    int markLines;              // -1: no mark file
    std::vector<int> keptKeys;  // key indices that must stay
  };
  const std::vector<int> ends = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
  const std::vector<Case> cases = {
      {"exactly 20 poses", 20, {}, true, false, 20, 0, -1, {}},
      // Only positions 10 ... N - 11 are thinned and the first of them always
      // stays, so thinning leaves at least 21 of 21 or more poses.
      {"21 poses: the one thinnable pose stays", 21, {}, true, true, 21, 0, -1, {}},
      {"22 poses, the second thinnable one a near duplicate: 21 filtered",
       22,
       [](MAPOptimization& m) { m.cloudKeyPoses6D->points[11].x = m.cloudKeyPoses6D->points[10].x + 0.01f; },
       true,
       true,
       21,
       0,
       -1,
       {}},
      {"30 poses: filtered, none removed", 30, {}, true, true, 30, 0, -1, ends},
      {"30 poses, the middle ten without points",
       30,
       [](MAPOptimization& m) {
         for (int k = 10; k < 20; ++k) m.keyFrameClouds[static_cast<std::size_t>(k)].reset(new XYZI);
       },
       true, true, 20, 10, -1, ends},
      // Every window without a point (a ratio that is not a number): removed
      // for their own count of 0. The filter meets an empty map: no log line.
      {"30 poses without any point", 30,
       [](MAPOptimization& m) {
         for (auto& c : m.keyFrameClouds) c.reset(new XYZI);
       },
       true, false, 20, 10, -1, ends},
      // Thinned to the first ten, one and the last ten; that one's points
      // were absorbed by key frame 0's, so it is removed.
      {"30 poses in one place: the first and last ten stay",
       30,
       [](MAPOptimization& m) {
         for (auto& p : m.cloudKeyPoses6D->points) p.x = 0.0f;
       },
       true, true, 20, 1, -1, ends},
      {"marks listed, none reached", 20, [](MAPOptimization& m) { m.MarksInfo.resize(2); }, true, false, 20, 0, 0, {}},
      {"two marks reached", 20, [](MAPOptimization& m) {
         m.MarksInfo.resize(2);
         m.MarkPoses.resize(2);
         m.MarkPoses[1].x = 1.5f;
       },
       true,
       false,
       20,
       0,
       2,
       {}},
      {"no key frame", 0, {}, false, false, 0, 0, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(fs::u8path(params->project_savePath))) fs::remove_all(e.path());
    fs::remove(fs::u8path(params->project_tempPath + "temp_1.qldata"));
    MAPOptimization m;
    m.mapFilterThreads = 1;
    msRun(m, c.poses);
    if (c.edit) c.edit(m);
    std::size_t points = 0;
    for (const auto& cloud : m.keyFrameClouds) points += cloud->size();
    log.clear();
    EXPECT_EQ(m.autoMapSave(), c.result);
    const std::string text = log.text();
    if (c.poses == 0) {
      EXPECT_TRUE(text.empty()) << text;
      EXPECT_TRUE(fs::is_empty(fs::u8path(params->project_savePath)));
      EXPECT_FALSE(fs::exists(fs::u8path(params->project_tempPath + "temp_1.qldata")));
      continue;
    }
    EXPECT_NE(text.find("savemap ok"), std::string::npos) << text;
    EXPECT_EQ(text.find("qlCloud_filter inputSize") != std::string::npos, c.filtered);
    // The filtered path logs the key-pose removal.
    if (c.filtered) EXPECT_NE(text.find("num_points_remove"), std::string::npos);
    EXPECT_EQ(basetimeRows(), c.rows);
    EXPECT_EQ(m.removedKeyTimes.size(), c.removed);
    EXPECT_EQ(m.cloudKeyPoses6D->size(), c.rows);
    EXPECT_TRUE(m.keyFrameClouds.empty());
    for (int k : c.keptKeys) {
      bool found = false;
      for (const auto& p : m.cloudKeyPoses6D->points) found = found || static_cast<int>(p.intensity) == k;
      EXPECT_TRUE(found) << k;
    }
    // The map: without the filter every patch point of the kept poses.
    const std::vector<Eigen::Vector3d> map = msLasPoints(fs::u8path(stem() + ".las"));
    if (!c.filtered) EXPECT_EQ(map.size(), points);
    // The pose cloud less the points of removed key poses.
    EXPECT_EQ(msLasPoints(fs::u8path(stem() + ".trajectory.las")).size(), c.rows);
    const fs::path marks = fs::u8path(stem() + ".MARK.txt");
    EXPECT_EQ(fs::exists(marks), c.markLines >= 0);
    if (c.markLines >= 0) {
      const std::string lines = msRead(marks);
      EXPECT_EQ(static_cast<int>(std::count(lines.begin(), lines.end(), '\n')), c.markLines);
      if (c.markLines == 2) EXPECT_EQ(lines, "0.000000 0.000000 0.000000\n1.500000 0.000000 0.000000\n");
    }
  }
}

// Success needs both writers: a directory in the place of the map LAS file
// (which opens for reading, as a stale file would) makes the save fail.
TEST_F(MapSave, StaleLasNoLongerCounts) {
  fs::create_directories(fs::u8path(stem() + ".las"));
  MAPOptimization m;
  msRun(m, 5);
  EXPECT_FALSE(m.autoMapSave());
  EXPECT_NE(log.text().find("savemap error"), std::string::npos);
  EXPECT_TRUE(fs::exists(fs::u8path(stem() + ".info.qldata")));
}

// The band test on (more key poses than chunkFliterPoseSizeTh): with several
// cells every cell is filtered once, cell 0 included; with too few cells the
// whole map is filtered at once.
TEST_F(MapSave, BandWindowsCoverEveryCell) {
  params->chunkFliterPoseSizeTh = 10;
  params->reconstruction_scope_max = 1.5f;
  struct Case {
    float cellSize;
    bool severalCells;
  };
  // 5 m cells: seven; 20 m cells: two (the 29 m track and 1.5 m each side).
  for (const Case c : {Case{5.0f, true}, Case{20.0f, false}}) {
    SCOPED_TRACE(c.cellSize);
    params->cell_size = c.cellSize;
    MAPOptimization m;
    m.mapFilterThreads = 1;
    msRun(m, 30);
    ASSERT_TRUE(m.autoMapSave());
    const std::vector<Eigen::Vector3d> map = msLasPoints(fs::u8path(stem() + ".las"));
    ASSERT_FALSE(map.empty());
    // The output frame turns the track from x onto y; cell 0 starts 1.5 m
    // before the first pose.
    const float cell0End = m.mapCell_info.cellStart + m.mapCell_info.cellSize;
    std::size_t inCell0 = 0;
    for (const Eigen::Vector3d& p : map)
      if (p.y() < cell0End) ++inCell0;
    EXPECT_EQ(m.mapCell_info.cellAlongX, false);
    EXPECT_EQ(m.mapCell_info.cellCount, c.severalCells ? 7 : 2);
    EXPECT_GT(inCell0, 1000u);
    // Each patch point once: the smoothing keeps the flat patches' count
    // within the absorbed share, and no point comes out twice.
    EXPECT_LE(map.size(), 30u * 33u * 33u);
    EXPECT_GT(map.size(), 30u * 33u * 33u / 2);
  }
}

// The container: type 1 first (length 32 + 56 rows, the base time in the
// third word), then type 2, then the present types ascending; rebuilt from
// empty by a second save; read back by the container library; a missing
// temp_2 is left out with a log line.
TEST_F(MapSave, ContainerHoldsThePartsInTypeOrder) {
  const std::string temp = params->project_tempPath;
  const std::string imu = "1700000000.0 0 0 0 1 0 0 9.8\r\n1700000000.005 0 0 0 1 0 0 9.8\r\n";
  test_support::writeBytes(temp + "post_data.imudata.txt", imu);
  ql::qlslam_mapper::Data_combine_tool tool;
  tool.txt_to_qldata_sub_part(temp + "temp_2.qldata", temp + "post_data.imudata.txt", 2);
  test_support::writeBytes(temp + "post_data.rtk.txt", "rtk line\n");
  test_support::writeBytes(temp + "markinfo.txt", "1 1700000001.0 10\n");
  test_support::writeBytes(temp + "slam_status_log.yaml", "motor_status: 1\n");
  const std::string container = stem() + ".info.qldata";
  const char* walk = R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
at = 0
while at + 24 <= len(data):
    length, kind, third = struct.unpack_from('<QQQ', data, at)
    print(kind, length, third)
    if length < 24: break
    at += length
print('end', at, len(data))
)";
  std::string firstWalk;
  for (int save = 0; save < 2; ++save) {
    SCOPED_TRACE(save);
    MAPOptimization m;
    m.mapFilterThreads = 1;
    msRun(m, 25);
    ASSERT_TRUE(m.autoMapSave());
    const ql_test::CommandResult r = ql_test::runPythonCode(walk, {container});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> records;  // type, length
    std::string word;
    std::uint64_t kind = 0, length = 0, third = 0;
    std::vector<std::uint64_t> thirds;
    while (lines >> word && word != "end") {
      kind = std::stoull(word);
      lines >> length >> third;
      records.emplace_back(kind, length);
      thirds.push_back(third);
    }
    std::uint64_t at = 0, size = 0;
    lines >> at >> size;
    EXPECT_EQ(at, size);
    ASSERT_EQ(records.size(), 5u) << r.out;
    const std::vector<std::uint64_t> types = {records[0].first, records[1].first, records[2].first,
                                              records[3].first, records[4].first};
    EXPECT_EQ(types, (std::vector<std::uint64_t>{1, 2, 3, 5, 6}));
    EXPECT_EQ(records[0].second, 32u + 56u * 25u);
    EXPECT_EQ(thirds[0], 1700000000u);
    EXPECT_EQ(records[1].second, 24u + imu.size());
    if (save == 0)
      firstWalk = r.out;
    else
      EXPECT_EQ(r.out, firstWalk);  // rebuilt, not appended to
  }
  const ql_test::CommandResult tail = ql_test::runCommand({"tail", "-c", "+25", temp + "temp_2.qldata"});
  EXPECT_EQ(tail.out, imu);

  // The container library reads one base-time row per key pose.
  const fs::path work = dir.path / "unpack";
  fs::create_directories(work);
  Qldata_pack pack;
  pack.reload_data_from_qldata_file(ql::common::utf8ToWide(container), ql::common::utf8ToWide(work.string() + "/"));
  EXPECT_TRUE(pack.reload_problem().empty()) << pack.reload_problem();
  const auto* basetime = dynamic_cast<const Basetime_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_BASETIME));
  ASSERT_NE(basetime, nullptr);
  EXPECT_EQ(basetime->base_time, 1700000000u);
  EXPECT_EQ(basetime->dq_basetime_data.size(), 25u);

  // Without temp_2 the container holds types 1, 3, 5, 6 and says why.
  fs::remove(fs::u8path(temp + "temp_2.qldata"));
  MAPOptimization m;
  m.mapFilterThreads = 1;
  msRun(m, 25);
  log.clear();
  ASSERT_TRUE(m.autoMapSave());
  EXPECT_NE(log.text().find("container part missing, left out"), std::string::npos) << log.text();
  const ql_test::CommandResult r = ql_test::runPythonCode(walk, {container});
  EXPECT_EQ(r.out.substr(0, 2), "1 ");
  EXPECT_EQ(r.out.find("\n2 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n3 "), std::string::npos) << r.out;
}

}  // namespace mapsave_test
