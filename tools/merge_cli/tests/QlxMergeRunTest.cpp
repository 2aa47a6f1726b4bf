// qlx_merge as a user runs it, on data sets that qlx_survey generates: a
// chained pair (method 1), an independent geo-referenced pair (method 0)
// checked against the truth and by numpy and Open3D, bad input, Ctrl-C and
// a tuning replay. The programs come from QLX_BIN_DIR.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/Utf8Path.h"
#include "ql_test/DriverRun.h"
#include "ql_test/PythonOracle.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"
#include "survey_synth/Metrics.h"
#include "survey_synth/ResultsGenerator.h"

namespace fs = std::filesystem;
using ql_test::DriverOutcome;
using ql_test::outputValue;

namespace {

fs::path bin_dir() {
  const char* dir = std::getenv("QLX_BIN_DIR");
  return dir ? fs::path(dir) : fs::path();
}

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Position RMSE (m) of a trajectory (pose text or container) against the
// truth, without any alignment: both are in the truth's frame.
double rmseAgainstTruth(const fs::path& truth, const fs::path& result) {
  std::string error;
  const auto t = ql::survey::readPoses(truth, &error);
  const auto r = ql::survey::readPoses(result, &error);
  EXPECT_TRUE(t && r) << error;
  if (!t || !r) return 1e9;
  const ql::survey::AteResult ate = ql::survey::absoluteTrajectoryError(*t, *r);
  EXPECT_GT(ate.matched, r->size() * 9 / 10) << result;
  return ate.unaligned.rmse;
}

struct Move {
  double rms = 1e9;
  double largest = 1e9;
};

// How far the positions of a trajectory moved (m), pose by pose.
Move moveBetween(const fs::path& before, const fs::path& after) {
  std::string error;
  const auto a = ql::survey::readPoses(before, &error);
  const auto b = ql::survey::readPoses(after, &error);
  EXPECT_TRUE(a && b && a->size() == b->size()) << error;
  if (!a || !b || a->size() != b->size() || a->empty()) return {};
  Move m{0.0, 0.0};
  for (std::size_t i = 0; i < a->size(); ++i) {
    EXPECT_NEAR((*a)[i].t_s, (*b)[i].t_s, 1e-6);
    const double d = ((*a)[i].position - (*b)[i].position).norm();
    m.rms += d * d;
    m.largest = std::max(m.largest, d);
  }
  m.rms = std::sqrt(m.rms / static_cast<double>(a->size()));
  return m;
}

// Output files of a run left in a folder under their final names.
std::vector<std::string> outputsIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".las" || ext == ".qldata" || ext == ".part") names.push_back(entry.path().filename().string());
  }
  return names;
}

class QlxMergeRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("qlx_merge_run_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Two M2 hand-held spans of one street walk, each in its own frame; the
    // second continues the first at a breakpoint.
    generated_.push_back(survey({"--out", (dir_ / "chain").string(), "--preset", "street", "--seed", "5", "--span",
                                 "0:8", "--span", "8:14", "--points", "1000"}));
    // One K7 route: "held" (RTK rows and marks) is its first minute, "free"
    // (no marks, no RTK rows, drifting 0.5 m along x) a later part of the
    // route that passes the same places. Both generations end at the same
    // time, so they share the trajectory.
    generated_.push_back(survey({"--out", (dir_ / "held").string(), "--name", "held", "--model", "K7", "--frame",
                                 "geo", "--rtk", "--seed", "5", "--span", "0:60", "--span", "63:100"}));
    generated_.push_back(survey({"--out", (dir_ / "free").string(), "--name", "free", "--model", "K7", "--frame",
                                 "geo", "--no-marks", "--seed", "5", "--span", "63:100", "--drift",
                                 "0.0135135,0,0"}));
    // A short recording in work mode "onboard".
    generated_.push_back(survey({"--out", (dir_ / "onboard").string(), "--name", "onboard", "--mode", "vehicle",
                                 "--span", "0:2", "--points", "100"}));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  void SetUp() override {
    if (bin_dir().empty()) GTEST_SKIP() << "QLX_BIN_DIR is not set";
    for (const DriverOutcome& g : generated_) ASSERT_EQ(g.exit_code, 0) << g.output;
  }

  static DriverOutcome survey(std::vector<std::string> args) {
    args.insert(args.begin(), {(bin_dir() / "qlx_survey").string(), "results", "--threads", "2"});
    return ql_test::runDriver(args);
  }
  static DriverOutcome merge(std::vector<std::string> args, int interrupt_at = -1) {
    args.insert(args.begin(), (bin_dir() / "qlx_merge").string());
    return ql_test::runDriver(args, interrupt_at);
  }
  // Standard error joined to standard output in one pipe, so that the output
  // holds the lines in the order the driver wrote them (two pipes are read
  // in whatever order their data arrive).
  static DriverOutcome mergeInOrder(std::vector<std::string> args) {
    args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", (bin_dir() / "qlx_merge").string()});
    return ql_test::runDriver(args);
  }
  static fs::path set(const std::string& name, const std::string& ext) {
    return dir_ / (name == "set1" || name == "set2" ? "chain" : name.substr(0, name.size() - 1)) / name /
           (name + ext);
  }
  static std::vector<std::string> setArgs(const std::string& name) {
    return {"--set", set(name, ".qldata").string(), set(name, ".las").string()};
  }

  static fs::path dir_;
  static std::vector<DriverOutcome> generated_;
};

fs::path QlxMergeRun::dir_;
std::vector<DriverOutcome> QlxMergeRun::generated_;

TEST_F(QlxMergeRun, ChainedPairLandsOnTheTruthAndReplaysThroughTuning) {
  const fs::path out = dir_ / "chain-out";
  const DriverOutcome run = merge({"--method", "1", "--out", out.string(), "--keep-work", (dir_ / "chain").string()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(outputValue(run.output, "result"), "1 (success)");
  EXPECT_NE(run.output.find("progress: 100 %"), std::string::npos);
  // Standard output holds the driver's lines; what the merge printed (its
  // logger's lines, the container library's) is in the console log.
  EXPECT_EQ(ql_test::jobLogLinesIn(run.standard_output), std::vector<std::string>{}) << run.standard_output;
  EXPECT_EQ(fs::path(outputValue(run.output, "console log")), out / "qlx_merge.console.log");
  const std::string console = readText(out / "qlx_merge.console.log");
  EXPECT_GT(ql_test::jobLogLinesIn(console).size(), 20u) << console;
  EXPECT_NE(console.find("] [info] "), std::string::npos) << console;
  for (const char* name : {"set1", "set2"}) {
    EXPECT_EQ(fs::path(outputValue(run.output, std::string("output LAS ") + (name[3] == '1' ? "1" : "2"))),
              out / (std::string(name) + ".splice.las"));
    EXPECT_TRUE(fs::is_regular_file(out / (std::string(name) + ".splice.las")));
    EXPECT_TRUE(fs::is_regular_file(out / (std::string(name) + ".splice.qldata")));
  }
  EXPECT_TRUE(outputValue(run.output, "global shift").empty());
  const fs::path truth = set("set2", ".truth.txt");
  const double before = rmseAgainstTruth(truth, set("set2", ".qldata"));
  const double after = rmseAgainstTruth(truth, out / "set2.splice.qldata");
  std::cout << "chained pair: second set RMSE against the truth in the first set's frame, input " << before
            << " m, output " << after << " m\n";
  EXPECT_GT(before, 1.0);
  EXPECT_LT(after, 0.05);
  // qlx_survey metrics on the merged container: its standard output holds
  // its key: value lines; the container library's lines are in its --log.
  const fs::path metrics_log = dir_ / "metrics.log";
  const DriverOutcome metrics = ql_test::runDriver({(bin_dir() / "qlx_survey").string(), "metrics", "--log",
                                                    metrics_log.string(), "--truth", truth.string(), "--result",
                                                    (out / "set2.splice.qldata").string()});
  ASSERT_EQ(metrics.exit_code, 0) << metrics.output;
  EXPECT_FALSE(outputValue(metrics.standard_output, "ate_rmse_m").empty()) << metrics.standard_output;
  EXPECT_EQ(ql_test::jobLogLinesIn(metrics.standard_output), std::vector<std::string>{}) << metrics.standard_output;
  EXPECT_NE(readText(metrics_log).find("> no aim file_type in qldata file"), std::string::npos)
      << readText(metrics_log);

  // A tuning folder from the run: the two inputs, no global shift, the global
  // map of the corrected trajectories (key frames every 10 frames and at the
  // ends), no further observations, and the run's frame-cloud cache.
  const fs::path work = outputValue(run.output, "work folder");
  ASSERT_TRUE(fs::is_directory(work / "set1" / "pcd")) << run.output;
  const fs::path tuning = dir_ / "tuning";
  fs::create_directories(tuning);
  fs::copy(work / "set1" / "pcd", tuning / "pcd");
  std::ofstream(tuning / "each_data_qldata_path_name.txt")
      << set("set1", ".qldata").u8string() << "\n"
      << set("set2", ".qldata").u8string() << "\n";
  std::ofstream(tuning / "each_data_cloud_path_name.txt")
      << set("set1", ".las").u8string() << "\n"
      << set("set2", ".las").u8string() << "\n";
  std::ofstream(tuning / "global_shift.txt") << "0\n0 0 0\n";
  std::ofstream map(tuning / "global_map.txt");
  map.precision(17);
  std::size_t frames = 0;
  for (int data = 0; data < 2; ++data) {
    const fs::path decoded = dir_ / ("decoded" + std::to_string(data));
    fs::create_directories(decoded);
    Qldata_pack pack;
    pack.reload_data_from_qldata_file(ql::common::pathToWide(out / ("set" + std::to_string(data + 1) + ".splice.qldata")),
                                      ql::common::pathToWide(decoded));
    const auto* ti = dynamic_cast<const Trajectory_info_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_TRAJECTORY_INFO));
    ASSERT_TRUE(ti);
    const std::size_t rows = ti->dq_trajectory_info_data.size();
    for (std::size_t k = 0; k < rows; ++k) {
      const Trajectory_info_file_cell& c = ti->dq_trajectory_info_data[k];
      Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
      m.topLeftCorner<3, 3>() = c.quat.normalized().toRotationMatrix();
      m.topRightCorner<3, 1>() = Eigen::Vector3d(c.x, c.y, c.z);
      map << data << " " << ti->base_time << " " << c.timestamp;
      for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) map << " " << m(r, col);
      map << " " << (k % 10 == 0 || k + 1 == rows ? 1 : 0) << "\n";
      ++frames;
    }
  }
  map.close();
  ASSERT_GE(frames, static_cast<std::size_t>(std::distance(fs::directory_iterator(tuning / "pcd"), {})));
  std::ofstream(tuning / "optimization_mark.txt") << "0\n1\n";
  for (const char* empty : {"optimization_rtk.txt", "optimization_breakpoint.txt", "optimization_loop.txt",
                            "optimization_cloud_loop.txt", "optimization_try_loop.txt"})
    std::ofstream(tuning / empty).flush();

  const DriverOutcome replay = merge({"--tuning", tuning.string()});
  ASSERT_EQ(replay.exit_code, 0) << replay.output;
  EXPECT_EQ(outputValue(replay.output, "result"), "1 (success)");
  EXPECT_EQ(ql_test::jobLogLinesIn(replay.standard_output), std::vector<std::string>{}) << replay.standard_output;
  EXPECT_TRUE(fs::is_regular_file(tuning / "qlx_merge.console.log"));
  for (const char* name : {"set1.splice.las", "set1.splice.qldata", "set2.splice.las", "set2.splice.qldata"})
    EXPECT_TRUE(fs::is_regular_file(tuning / "output" / name)) << name;
  EXPECT_LT(rmseAgainstTruth(truth, tuning / "output" / "set2.splice.qldata"), 0.05);
}

TEST_F(QlxMergeRun, IndependentGeoreferencedPairIsPulledOntoTheHeldOne) {
  const fs::path out = dir_ / "geo-out";
  std::vector<std::string> args = {"--method", "0", "--out", out.string()};
  for (const char* name : {"held1", "free1"}) {
    const auto more = setArgs(name);
    args.insert(args.end(), more.begin(), more.end());
  }
  const DriverOutcome run = merge(args);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(outputValue(run.output, "result"), "1 (success)");
  const fs::path held_las = out / "held1.optimized.las";
  const fs::path free_las = out / "free1.optimized.las";
  ASSERT_TRUE(fs::is_regular_file(held_las) && fs::is_regular_file(free_las)) << run.output;

  const double before = rmseAgainstTruth(set("free1", ".truth.txt"), set("free1", ".qldata"));
  const double after = rmseAgainstTruth(set("free1", ".truth.txt"), out / "free1.optimized.qldata");
  const Move held_move = moveBetween(set("held1", ".qldata"), out / "held1.optimized.qldata");
  EXPECT_GT(before, 0.1);
  EXPECT_LT(after, 0.5 * before);
  EXPECT_LT(held_move.rms, 0.02);

  // numpy reads the LAS files itself: the output's offsets are minus the
  // run's global shift, and its points lie on the input's geo-referenced
  // points (the held set barely moves). Open3D gives the median distance of
  // the free set's points to the held set's, before and after.
  std::istringstream shift_text(outputValue(run.output, "global shift"));
  double shift[3] = {0, 0, 0};
  ASSERT_TRUE(shift_text >> shift[0] >> shift[1] >> shift[2]) << run.output;
  ql_test::PythonOracle oracle;
  const int exit_code = oracle.run(
      "import struct, sys, numpy as np, open3d as o3d\n"
      "def las(name):\n"
      "    b = open(name, 'rb').read()\n"
      "    off = struct.unpack_from('<I', b, 96)[0]; rl = struct.unpack_from('<H', b, 105)[0]\n"
      "    n = struct.unpack_from('<I', b, 107)[0]\n"
      "    sc = np.array(struct.unpack_from('<3d', b, 131)); of = np.array(struct.unpack_from('<3d', b, 155))\n"
      "    rec = np.frombuffer(b, np.uint8, count=n * rl, offset=off).reshape(n, rl)\n"
      "    return rec[:, :12].copy().view('<i4').reshape(-1, 3) * sc + of, of\n"
      "def cloud(xyz, origin):\n"
      "    return o3d.geometry.PointCloud(o3d.utility.Vector3dVector(xyz - origin))\n"
      "held_in, _ = las('" +
      set("held1", ".las").string() + "'); free_in, _ = las('" + set("free1", ".las").string() +
      "')\n"
      "held_out, held_off = las('" +
      held_las.string() + "'); free_out, free_off = las('" + free_las.string() +
      "')\n"
      "shift = np.array([" +
      std::to_string(shift[0]) + ", " + std::to_string(shift[1]) + ", " + std::to_string(shift[2]) +
      "])\n"
      "o = held_in.min(axis=0)\n"
      "def distances(a, b):\n"
      "    return np.asarray(cloud(a, o).compute_point_cloud_distance(cloud(b, o)))\n"
      "def median(a, b):\n"
      "    return float(np.median(distances(a, b)))\n"
      "before = distances(free_in, held_in); after = distances(free_out, held_out)\n"
      "with open('figures.txt', 'w') as f:\n"
      "    f.write('%.9f %.9f\\n' % (np.abs(held_off + shift).max(), np.abs(free_off + shift).max()))\n"
      "    f.write('%.9f %.9f %.9f\\n' % (held_out[:, 0].mean(), held_out[:, 1].mean(), held_out[:, 2].mean()))\n"
      "    f.write('%.9f\\n' % median(held_out, held_in))\n"
      "    f.write('%.9f %.9f\\n' % (np.median(before), np.median(after)))\n"
      "    f.write('%.9f %.9f\\n' % (np.percentile(before, 90), np.percentile(after, 90)))\n");
  ASSERT_EQ(exit_code, 0) << oracle.log();
  std::ifstream figures(oracle.path("figures.txt"));
  double held_offset_error = 1, free_offset_error = 1, mean_x = 0, mean_y = 0, mean_z = 0, held_on_input = 1;
  double overlap_before = 0, overlap_after = 1, p90_before = 0, p90_after = 1;
  ASSERT_TRUE(figures >> held_offset_error >> free_offset_error >> mean_x >> mean_y >> mean_z >> held_on_input >>
              overlap_before >> overlap_after >> p90_before >> p90_after);
  EXPECT_LT(held_offset_error, 1e-6);
  EXPECT_LT(free_offset_error, 1e-6);
  EXPECT_GT(mean_y, 3.9e6);  // geo-referenced, not shifted
  EXPECT_LT(held_on_input, 0.02);
  EXPECT_LT(overlap_after, overlap_before);
  EXPECT_LT(p90_after, p90_before);
  std::cout << "independent pair: free set RMSE against the truth, input " << before << " m, output " << after
            << " m; held set moved " << held_move.rms << " m RMS, at most " << held_move.largest << " m; held output on its input points (median) "
            << held_on_input << " m; LAS offsets minus the shift " << held_offset_error << " / " << free_offset_error
            << " m; overlap cloud-to-cloud distance, median before " << overlap_before << " m, after "
            << overlap_after << " m, 90th percentile before " << p90_before << " m, after " << p90_after << " m\n";
}

TEST_F(QlxMergeRun, BadInputAndCancelEndWithTheRunsCodeAndNoOutputs) {
  // The second set's container cut to half its bytes, and its LAS file cut
  // to 10 % and to 99 % (the first inside the points, the last near the end).
  const fs::path cut = dir_ / "cut" / "held2.qldata";
  fs::create_directories(cut.parent_path());
  fs::copy_file(set("held2", ".qldata"), cut, fs::copy_options::overwrite_existing);
  fs::resize_file(cut, fs::file_size(cut) / 2);
  std::vector<std::string> cut_las;
  for (int percent : {10, 99}) {
    cut_las.push_back((dir_ / "cut" / ("held2-" + std::to_string(percent) + ".las")).string());
    fs::copy_file(set("held2", ".las"), cut_las.back(), fs::copy_options::overwrite_existing);
    fs::resize_file(cut_las.back(), fs::file_size(cut_las.back()) * percent / 100);
  }
  const auto held1_and = [&](const std::string& container, const std::string& las) {
    std::vector<std::string> args = {"--method", "0"};
    for (const std::string& a : setArgs("held1")) args.push_back(a);
    for (const std::string& a : {std::string("--set"), container, las}) args.push_back(a);
    return args;
  };
  // A full disk under the second data set's output LAS: its part file is
  // /dev/full, which takes the open and fails every write.
  const auto full_disk = [](const fs::path& out) {
    fs::create_directories(out);
    fs::create_symlink("/dev/full", out / "free1.optimized.las.part");
  };
  const struct {
    const char* label;
    std::vector<std::string> args;
    const char* result;
    std::string file;     // named in the reason line
    std::string problem;  // also in it
    std::function<void(const fs::path&)> prepare;
  } cases[] = {
      {"missing container",
       {"--method", "0", "--set", (dir_ / "absent.qldata").string(), set("held1", ".las").string()},
       "-1 (a container lacks a table",
       (dir_ / "absent.qldata").string(),
       "cannot be read: No such file or directory"},
      {"onboard with hand-held",
       {"--method", "0", (dir_ / "chain").string(), (dir_ / "onboard").string()},
       "-2 (the data sets mix work mode \"onboard\"",
       set("onboard1", ".qldata").string(),
       "mix work mode onboard"},
      {"no chain",
       {"--method", "1", (dir_ / "held").string()},
       "-10 (breakpoint chaining was asked for",
       set("held1", ".qldata").string(),
       "needs one data set that starts the chain"},
      {"cut container", held1_and(cut.string(), set("held2", ".las").string()), "-1 (", cut.string(),
       "container cut short: " + cut.string() + ": record of type"},
      {"LAS cut at 10 %", held1_and(set("held2", ".qldata").string(), cut_las[0]), "-1 (", cut_las[0],
       ": cut short: point record "},
      {"LAS cut at 99 %", held1_and(set("held2", ".qldata").string(), cut_las[1]), "-1 (", cut_las[1],
       ": cut short: point record "},
      {"output on a full disk",
       {"--method", "0", setArgs("held1")[0], setArgs("held1")[1], setArgs("held1")[2], setArgs("free1")[0],
        setArgs("free1")[1], setArgs("free1")[2]},
       "-1 (",
       "free1.optimized.las.part",
       "No space left on device",
       full_disk},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path out = dir_ / ("bad-out" + std::to_string(++n));
    if (c.prepare) c.prepare(out);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", out.string()});
    const DriverOutcome run = mergeInOrder(args);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_EQ(outputValue(run.output, "result").rfind(c.result, 0), 0u) << run.output;
    // One line on standard error says why, before the result line, naming
    // the file and the problem; the readable log holds the same line.
    const std::string why = outputValue(run.output, "qlx_merge");
    EXPECT_NE(why.find(c.file), std::string::npos) << run.output;
    EXPECT_NE(why.find(c.problem), std::string::npos) << run.output;
    EXPECT_LT(run.output.find("\nqlx_merge: "), run.output.find("\nresult: ")) << run.output;
    EXPECT_NE(readText(out / "qlx_merge.log.txt").find(c.problem), std::string::npos);
    EXPECT_EQ(ql_test::jobLogLinesIn(run.standard_output), std::vector<std::string>{}) << run.standard_output;
    EXPECT_TRUE(outputsIn(out).empty()) << run.output;
    EXPECT_FALSE(fs::exists(out / "merge-work-1"));  // the work folders go
  }

  // Ctrl-C once the optimisation reports progress: the run ends with 100,
  // writes nothing and leaves its log scrambled; scrambling it once more
  // gives the text.
  const fs::path out = dir_ / "cancel-out";
  const DriverOutcome run = merge({"--method", "1", "--out", out.string(), (dir_ / "chain").string()}, 31);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_EQ(outputValue(run.output, "result"), "100 (cancelled)") << run.output;
  // The bar passed 30 % (the optimisation had begun) and stopped short of 85 %.
  int furthest = -1;
  std::istringstream lines(run.standard_output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("progress: ", 0) == 0) furthest = std::max(furthest, std::stoi(line.substr(10)));
  EXPECT_GE(furthest, 30) << run.output;
  EXPECT_LT(furthest, 85) << run.output;
  EXPECT_TRUE(outputsIn(out).empty()) << run.output;
  const fs::path log = out / "qlx_merge.log";
  ASSERT_TRUE(fs::is_regular_file(log));
  EXPECT_EQ(readText(log).find("initialize spdlog success"), std::string::npos);
  const fs::path plain = dir_ / "cancel.log.txt";
  Qldata_codec codec;
  ASSERT_TRUE(codec.encrypt_decrypt_file(ql::common::pathToWide(plain), ql::common::pathToWide(log)));
  const std::string text = readText(plain);
  // The readable copy beside it, which the driver names.
  EXPECT_EQ(readText(out / "qlx_merge.log.txt"), text);
  EXPECT_NE(run.output.find("readable copy: " + (out / "qlx_merge.log.txt").string()), std::string::npos);
  EXPECT_EQ(outputValue(run.output, "qlx_merge"), "");  // a cancel is no failure to explain
  EXPECT_NE(text.find("initialize spdlog success"), std::string::npos);
  EXPECT_NE(text.find("process_optimization start"), std::string::npos);
  EXPECT_NE(text.find("cancel"), std::string::npos);
}

}  // namespace
