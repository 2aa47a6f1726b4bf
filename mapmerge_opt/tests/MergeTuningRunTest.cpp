// The tuning run: a merge replayed from the list files, replay texts and
// frame-cloud cache of a tuning folder. A folder written from the stages of a
// normal merge of two generated data sets gives corrected copies like a path
// run; small hand-written folders show how each replay file is read, which
// key frames the new-loop pass tries, and the refusals. The registration of
// a loop candidate is checked on a scene of boxes.
#include "MergeOutputTestSupport.h"
#include "MergeRunTestSupport.h"

#include "loop/LcConfig.h"
#include "map/GlobalMapCached.h"
#include "pipeline/KeyFrameLoops.h"

#include "ql_gror_testkit/BoxScene.h"
#include "survey_synth/ResultsGenerator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

namespace {

namespace fs = std::filesystem;
using merge_test::contains;
using merge_test::expectedCopy;
using merge_test::ExpectedPoint;
using merge_test::expectLasCopy;
using merge_test::makeCloud;
using merge_test::ScratchDir;
using merge_test::Stages;
using merge_test::statusPack;
using merge_test::writePoseText;

const char* const kReplayFiles[] = {"global_shift.txt", "global_map.txt", "optimization_mark.txt",
                                    "optimization_rtk.txt", "optimization_breakpoint.txt", "optimization_loop.txt",
                                    "optimization_cloud_loop.txt", "optimization_try_loop.txt"};

std::string matrixText(const Eigen::Matrix4d& m) {
  std::string s;
  char v[32];
  for (int k = 0; k < 16; ++k) {
    std::snprintf(v, sizeof v, "%s%.17g", k ? " " : "", m(k / 4, k % 4));
    s += v;
  }
  return s;
}

const std::string kIdentity = matrixText(Eigen::Matrix4d::Identity());

// A global map text line: frame of data set `data` at x metres along x.
std::string frameLine(int data, double x, bool key) {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose(0, 3) = x;
  return fmt::format("{} 1700000000 {} {} {}\n", data, 0.1 * x, matrixText(pose), key ? 1 : 0);
}

// A tuning folder with a non-ASCII name: `sets` data sets sharing one
// container and one LAS file (written by the debug writer, so the output
// stage has an input to copy), every replay file present and empty, the
// global map `frames` frames per data set, each a key frame, 1 m apart.
struct TuningFolder {
  ScratchDir dir{"tuning"};
  fs::path folder = dir.path / fs::u8path("調整 T");

  explicit TuningFolder(int sets = 1, int frames = 3) {
    fs::create_directories(folder);
    {
      // A base-time table with a row, so that the output can write the
      // container again.
      auto pack = statusPack("work_mode: hand\n");
      Basetime_qldata_pack basetime;
      basetime.base_time = 1700000000;
      basetime.dq_basetime_data.emplace_back();
      pack->readd_sub_data_by_copy(&basetime);
      EXPECT_TRUE(pack->encode_to_qldata(dir.file("set.qldata").wstring(), dir.path.wstring()));
    }
    mapmerge_opt writer;
    EXPECT_TRUE(writer.write_clouds(dir.file("set.las").wstring(), makeCloud(4)));
    std::string containers, clouds, map;
    for (int d = 0; d < sets; ++d) {
      containers += dir.file("set.qldata").u8string() + "\n";
      clouds += dir.file(d ? "set" + std::to_string(d) + ".las" : "set.las").u8string() + "\n";
      if (d) fs::copy_file(dir.file("set.las"), dir.file("set" + std::to_string(d) + ".las"));
      for (int f = 0; f < frames; ++f) map += frameLine(d, d * frames + f, true);
    }
    write("each_data_qldata_path_name.txt", containers);
    write("each_data_cloud_path_name.txt", clouds);
    for (const char* name : kReplayFiles) write(name, "");
    write("global_shift.txt", "0\n0 0 0\n");
    write("global_map.txt", map);
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(folder / name, std::ios::binary) << text;
  }
  fs::path output() const { return folder / "output"; }
  int run(mapmerge_opt& merge) const {
    merge.tuning_path = ql::common::pathToWide(folder);
    return merge.start_mapmerge_opt_tuning_2();
  }
  int run() const {
    mapmerge_opt merge;
    return run(merge);
  }
  std::string log() const { return test_support::readBytes((output() / "mapmerge_opt_tuning_log.txt").string()); }
};

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Key frames named by the point-count lines of a log.
std::vector<int> triedKeys(const std::string& log) {
  std::vector<int> keys;
  const std::regex line(R"(loop failed at cloud point num check\. data: \d+, key id: (\d+),)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    keys.push_back(std::stoi((*it)[1]));
  return keys;
}

std::size_t lasFilesIn(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ".las" ? 1 : 0;
  return n;
}

}  // namespace

// The stages of a normal merge of two generated geo-referenced data sets
// write the frame-cloud cache into T/pcd; the test writes the list files,
// global shift, global map and observation texts. The replay writes both
// data sets' ".splice" copies (checked by numpy against the input LAS files
// and the trajectories before and after), the work folders and a plain log.
TEST(MergeTuningRun, ReplaysANormalMergeOfGeneratedDataSets) {
  ScratchDir dir("tuning_generated");
  ql::survey::ResultsSummary generated;
  merge_test::generateTwoGeoSets(dir.file("sets"), generated);
  ASSERT_EQ(generated.sets.size(), 2u);

  const fs::path t = dir.file("T");
  fs::create_directories(t / "pcd");
  std::string containers, clouds;
  Eigen::Vector3d shift;
  {
    mapmerge_opt merge;
    merge.source_type = 2;
    merge.input_transform_method = OTHERS;
    std::vector<std::unique_ptr<Qldata_pack>> packs;
    for (std::size_t i = 0; i < 2; ++i) {
      const fs::path data = dir.file("data" + std::to_string(i));
      fs::create_directories(data);
      packs.push_back(std::make_unique<Qldata_pack>());
      packs.back()->reload_data_from_qldata_file(fs::u8path(generated.sets[i].qldata_path).wstring(), data.wstring());
      EachData d;
      d.pack = packs.back().get();
      d.index = static_cast<int>(i);
      d.data_path = data.wstring();
      d.cloud_path_name = fs::u8path(generated.sets[i].las_path).wstring();
      merge.each_data.push_back(d);
      containers += generated.sets[i].qldata_path + "\n";
      clouds += generated.sets[i].las_path + "\n";
    }
    merge.data_num = 2;
    ql_test::SpdlogCapture capture;
    ASSERT_EQ(Stages::get_each_data(merge), 1);
    ASSERT_EQ(Stages::reindex(merge), 1);
    ASSERT_EQ(merge.each_data[1].index, 1);
    GlobalMapCached map(5000, (t / "pcd").wstring() + L"/");
    ASSERT_EQ(Stages::global_map(merge, map), 1);
    ASSERT_TRUE(merge.get_has_first_global_shift());
    shift = merge.get_global_shift();

    std::set<int> keys;
    for (std::uint64_t k = 0; k < map.get_key_num(); ++k) keys.insert(map.get_key_index_at(k));
    std::ofstream text(t / "global_map.txt");
    char v[64];
    for (std::uint64_t i = 0; i < map.get_pose_num(); ++i) {
      std::snprintf(v, sizeof v, "%d %.17g %.17g ", map.get_data_index_at(i), map.get_base_time_at(i),
                    map.get_time_at(i));
      text << v << matrixText(map.get_pose_at(i)) << (keys.count(static_cast<int>(i)) ? " 1\n" : " 0\n");
    }
  }
  std::ofstream(t / "each_data_qldata_path_name.txt") << containers;
  std::ofstream(t / "each_data_cloud_path_name.txt") << clouds;
  std::ofstream(t / "global_shift.txt") << fmt::format("1\n{:.17g} {:.17g} {:.17g}\n", shift.x(), shift.y(), shift.z());
  for (const char* name : kReplayFiles)
    if (!fs::exists(t / name)) std::ofstream(t / name) << (std::string(name) == "optimization_mark.txt" ? "0\n1\n" : "");
  // A stale output folder is replaced.
  fs::create_directories(t / "output" / "stale");

  mapmerge_opt merge;
  merge.tuning_path = t.wstring();
  const fs::path out = t / "output";
  ASSERT_EQ(merge.start_mapmerge_opt_tuning_2(), 1)
      << test_support::readBytes((out / "mapmerge_opt_tuning_log.txt").string());
  EXPECT_EQ(merge.tuning_path, out.wstring());
  EXPECT_FALSE(fs::exists(out / "stale"));
  EXPECT_TRUE(fs::is_directory(out / "debug0"));
  EXPECT_TRUE(fs::is_directory(out / "debug1"));
  const std::string log = test_support::readBytes((out / "mapmerge_opt_tuning_log.txt").string());
  EXPECT_TRUE(contains(log, "initialize spdlog success")) << log;
  EXPECT_TRUE(contains(log, "new_loop_around start"));
  EXPECT_EQ(countOf(log, "pose optimization mark. data_index: "), 2);

  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const fs::path input_las = fs::u8path(generated.sets[i].las_path);
    const std::string stem = input_las.stem().u8string();
    const fs::path las = out / (stem + ".splice.las");
    const fs::path qldata = out / (stem + ".splice.qldata");
    ASSERT_TRUE(fs::exists(las) && fs::exists(qldata));
    writePoseText(fs::u8path(generated.sets[i].qldata_path), dir.file("old.txt"), generated.sets[i].base_time);
    writePoseText(qldata, dir.file("new.txt"), generated.sets[i].base_time);
    const std::vector<ExpectedPoint> expected = expectedCopy(input_las, dir.file("old.txt"), dir.file("new.txt"));
    EXPECT_GT(expected.size(), generated.sets[i].points / 2);
    expectLasCopy(input_las, las, expected, -shift);
  }
}

// Each replay file and the container list, when missing, end the run with
// -1 after their log line; nothing is written.
TEST(MergeTuningRun, MissingFileEndsTheRun) {
  const std::pair<const char*, const char*> cases[] = {
      {"each_data_qldata_path_name.txt", "the container list each_data_qldata_path_name.txt is missing"},
      {"global_shift.txt", "can not open global_shift file"},
      {"global_map.txt", "can not open global_map file"},
      {"optimization_mark.txt", "can not open optimization_mark file"},
      {"optimization_rtk.txt", "can not open optimization_rtk file"},
      {"optimization_breakpoint.txt", "can not open optimization_breakpoint file"},
      {"optimization_loop.txt", "can not open optimization_loop file"},
      {"optimization_cloud_loop.txt", "can not open optimization_cloud_loop file"},
      {"optimization_try_loop.txt", "can not open optimization_try_loop file"},
  };
  for (const auto& [file, line] : cases) {
    SCOPED_TRACE(file);
    TuningFolder tuning;
    fs::remove(tuning.folder / file);
    EXPECT_EQ(tuning.run(), -1);
    EXPECT_TRUE(contains(tuning.log(), line)) << tuning.log();
    EXPECT_EQ(lasFilesIn(tuning.output()), 0u);
  }
}

// Observation lines: a mark line of only a data index still adds its (empty)
// mark observation; malformed lines and indices outside the map are skipped
// with a line naming the file and line, and the run goes on to its output.
TEST(MergeTuningRun, ObservationLinesTakenOrSkipped) {
  TuningFolder tuning(2, 3);
  tuning.write("optimization_mark.txt", "0\n1 12.5 13.5\nx\n2\n0 abc\n");
  tuning.write("optimization_rtk.txt", "\n1 3.25\n");
  tuning.write("optimization_breakpoint.txt", "0 1 " + kIdentity + "\n0 1 2 3\n0 2 " + kIdentity + "\n");
  tuning.write("optimization_loop.txt", "0 5 " + kIdentity + "\n0 6 " + kIdentity + "\n0 1 nan" + kIdentity.substr(1) + "\n");
  tuning.write("optimization_cloud_loop.txt", "0 1\n");
  tuning.write("optimization_try_loop.txt", "1\n-1 2\n0 9\n");
  ASSERT_EQ(tuning.run(), 1) << tuning.log();
  const std::string log = tuning.log();
  for (const char* taken : {"pose optimization mark. data_index: 0, marks_time.size(): 0",
                            "pose optimization mark. data_index: 1, marks_time.size(): 2",
                            "pose optimization rtk. data_index: 1, rtk_time.size(): 1",
                            "pose optimization breakpoint. ref data: 0, cur data: 1", "loop succeeded. from: 0-0, to: 1-5"})
    EXPECT_EQ(countOf(log, taken), 1) << taken;
  const std::pair<const char*, int> skipped[] = {
      {"/optimization_mark.txt line 3 skipped", 1},
      {"/optimization_mark.txt line 4 skipped", 1},
      {"/optimization_mark.txt line 5 skipped", 1},
      {"/optimization_rtk.txt line 1 skipped", 1},
      {"/optimization_breakpoint.txt line 2 skipped", 1},
      {"/optimization_breakpoint.txt line 3 skipped", 1},
      {"/optimization_loop.txt line 2 skipped", 1},
      {"/optimization_loop.txt line 3 skipped", 1},
      {"/optimization_cloud_loop.txt line 1 skipped", 1},
      {"/optimization_try_loop.txt line 1 skipped", 1},
      {"/optimization_try_loop.txt line 2 skipped", 1},
      {"/optimization_try_loop.txt line 3 skipped", 1},
  };
  for (const auto& [line, n] : skipped) EXPECT_EQ(countOf(log, line), n) << line;
  EXPECT_EQ(countOf(log, " skipped: "), 12) << log;
  EXPECT_EQ(countOf(log, "loop succeeded"), 1);
  EXPECT_TRUE(triedKeys(log).empty());
  EXPECT_EQ(lasFilesIn(tuning.output()), 2u);
}

// A bad global map line ends the run: skipping it would put every later
// frame against another frame's cache file, and the output needs the data
// indices to run 0, 1, ... in order. So does a data set without frames.
TEST(MergeTuningRun, BadGlobalMapLineEndsTheRun) {
  const std::pair<std::string, std::string> cases[] = {
      {frameLine(1, 0, true), "/global_map.txt line 1:"},
      {frameLine(0, 0, true) + frameLine(1, 1, true) + frameLine(0, 2, true), "/global_map.txt line 3:"},
      {frameLine(0, 0, true) + frameLine(2, 1, true), "/global_map.txt line 2:"},
      {frameLine(0, 0, true) + frameLine(1, 1, true) + frameLine(2, 2, true) + frameLine(3, 3, true), "/global_map.txt line 4:"},
      {"0 1700000000 0 " + kIdentity + " 2\n", "/global_map.txt line 1:"},
      {"0 1700000000 0 " + kIdentity + "\n", "/global_map.txt line 1:"},
      {"0 1700000000 zero " + kIdentity + " 1\n", "/global_map.txt line 1:"},
      {frameLine(0, 0, true) + frameLine(1, 1, true), "/global_map.txt holds frames of 2 of the 3 data sets"},
  };
  for (const auto& [text, line] : cases) {
    SCOPED_TRACE(text);
    TuningFolder tuning(3, 1);
    tuning.write("global_map.txt", text);
    EXPECT_EQ(tuning.run(), -1);
    EXPECT_TRUE(contains(tuning.log(), line)) << tuning.log();
    EXPECT_FALSE(contains(tuning.log(), "pose_optimization start"));
  }
}

// The new-loop pass tries the key frames less than 30 keys from a key of a
// replayed loop; each tried key frame without cached clouds logs its
// point-count line.
TEST(MergeTuningRun, NewLoopPassAroundTheLoopKeys) {
  TuningFolder tuning(1, 450);
  tuning.write("optimization_cloud_loop.txt", "100 400 " + kIdentity + "\n");
  ASSERT_EQ(tuning.run(), 1) << tuning.log();
  const std::string log = tuning.log();
  EXPECT_EQ(countOf(log, "cloud_loop succeeded. from: 0-100, to: 0-400"), 1);
  std::vector<int> want;
  for (int k = 71; k <= 129; ++k) want.push_back(k);
  for (int k = 371; k <= 429; ++k) want.push_back(k);
  EXPECT_EQ(triedKeys(log), want);
}

// A candidate whose first key has too few points gives one point-count line;
// its second key is not tried and neither joins the loop key list.
TEST(MergeTuningRun, CandidateWithTooFewPointsIsDropped) {
  TuningFolder tuning(1, 60);
  tuning.write("optimization_try_loop.txt", "5 40\n");
  ASSERT_EQ(tuning.run(), 1) << tuning.log();
  EXPECT_EQ(triedKeys(tuning.log()), std::vector<int>{5});
  EXPECT_FALSE(contains(tuning.log(), "try_loop succeeded"));
}

// What the run refuses before it touches anything, and the list problems it
// logs once its log is open.
TEST(MergeTuningRun, RefusedFoldersAndLists) {
  {
    mapmerge_opt merge;
    EXPECT_EQ(merge.start_mapmerge_opt_tuning_2(), -1);  // empty: never "/output"
    ScratchDir dir("tuning_file");
    std::ofstream(dir.file("plain")) << "x";
    for (const fs::path& p : {dir.file("plain"), dir.file("missing")}) {
      merge.tuning_path = p.wstring();
      EXPECT_EQ(merge.start_mapmerge_opt_tuning_2(), -1);
    }
    EXPECT_EQ(fs::file_size(dir.file("plain")), 1u);
    EXPECT_FALSE(fs::exists(dir.file("missing")));
  }
  const std::pair<std::function<void(TuningFolder&)>, const char*> cases[] = {
      {[](TuningFolder& t) { t.write("each_data_qldata_path_name.txt", ""); }, "the container list"},
      {[](TuningFolder& t) { t.write("each_data_cloud_path_name.txt", "one.las\n"); },
       "holds 1 entries, fewer than the 2 containers"},
      {[](TuningFolder& t) { t.write("each_data_qldata_path_name.txt", t.dir.file("set.qldata").u8string() + "\n" + t.dir.path.u8string() + "\n"); },
       "does not exist"},
  };
  for (const auto& [prepare, line] : cases) {
    SCOPED_TRACE(line);
    TuningFolder tuning(2, 1);
    prepare(tuning);
    EXPECT_EQ(tuning.run(), -1);
    EXPECT_TRUE(contains(tuning.log(), line)) << tuning.log();
    EXPECT_FALSE(contains(tuning.log(), "global_shift:"));
  }
}

// A loop candidate between two key frames whose clouds (a scene of boxes)
// lie 1 m and 10 degrees apart: the relative pose is that of the truth.
TEST(MergeTuningRun, CandidateRegistrationFindsTheTrueRelativePose) {
  ScratchDir dir("tuning_candidate");
  GlobalMapCached map(64, dir.folder());
  const gror_test::Cloud scene = gror_test::boxScene(0.1f);
  Eigen::Matrix4d offset = Eigen::Matrix4d::Identity();  // b's world cloud = offset * scene
  offset.topLeftCorner<3, 3>() = Eigen::AngleAxisd(10.0 * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  offset.topRightCorner<3, 1>() = Eigen::Vector3d(0.6, 0.8, 0.0);
  Eigen::Matrix4d pa = Eigen::Matrix4d::Identity(), pb = Eigen::Matrix4d::Identity();
  pa.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  pa.topRightCorner<3, 1>() = Eigen::Vector3d(5.0, 4.0, 1.5);
  pb.topRightCorner<3, 1>() = Eigen::Vector3d(3.0, 2.0, 1.5);
  // Two data sets of 25 frames, keys at their first and last frames; frame f
  // holds every 25th scene point from f, in the frame's own coordinates.
  for (int data = 0; data < 2; ++data) {
    const Eigen::Matrix4d pose = data == 0 ? pa : pb;
    const Eigen::Matrix4f to_frame = (pose.inverse() * (data == 0 ? Eigen::Matrix4d::Identity() : offset)).cast<float>();
    for (int f = 0; f < 25; ++f) {
      MergeCloud frame;
      for (std::size_t k = static_cast<std::size_t>(f); k < scene.size(); k += 25) {
        const Eigen::Vector4f p = to_frame * scene[k].getVector4fMap();
        pcl::PointXYZL q;
        q.x = p.x();
        q.y = p.y();
        q.z = p.z();
        frame.push_back(q);
      }
      if (f == 0 || f == 24) map.add_key_index(static_cast<int>(map.get_pose_num()));
      map.add_pose(pose);
      map.add_origin_pose(pose);
      map.add_time(0.1 * f);
      map.add_base_time(1.7e9);
      map.add_data_index(data);
      map.add_cloud(frame);
    }
  }
  ql_test::SpdlogCapture log;
  Pose4d relative;
  ASSERT_TRUE(mapmerge::register_loop_candidate(map, 1, 3, relative)) << log.text();
  // b's true pose carries its frame points onto the scene: offset^-1 * pb.
  const Eigen::Matrix4d truth = pa.inverse() * offset.inverse() * pb;
  EXPECT_LT((relative.topRightCorner<3, 1>() - truth.topRightCorner<3, 1>()).norm(), 0.05) << relative;
  const double angle = Eigen::AngleAxisd(relative.topLeftCorner<3, 3>().transpose() * truth.topLeftCorner<3, 3>()).angle();
  EXPECT_LT(angle, 0.5 * M_PI / 180.0) << relative;
}
