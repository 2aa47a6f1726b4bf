// qlx_pathalign run as a user runs it, on data sets the results generator
// writes: own-frame sets land on their geo truth; the outputs are checked
// with independent readers (numpy for the LAS layout, the JavaScript LAS
// reader, the container library); a set moved by a rigid transform aligns to
// the same output; and every refusal says why, with its exit code, and
// leaves nothing under a final name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "common/Utf8Path.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Qldata_sub_trans_wrapper.h"
#include "qldata_codec/Rtk_qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "ql_test/AlignmentTransformFile.h"
#include "ql_test/DriverRun.h"
#include "ql_test/RunCommand.h"
#include "survey_synth/ResultsGenerator.h"

namespace fs = std::filesystem;
using ql_test::DriverOutcome;

namespace {

fs::path envPath(const char* name) {
  const char* v = std::getenv(name);
  return v ? fs::path(v) : fs::path();
}
fs::path binDir() { return envPath("QLX_BIN_DIR"); }

// The value of a "key: value" line of the driver's output, empty if none.
std::string outputValue(const std::string& output, const std::string& key) {
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  return {};
}

double number(const std::string& text) { return text.empty() ? NAN : std::stod(text); }

ql_test::CommandResult lasCheck(const std::vector<std::string>& args) {
  return ql_test::runPython(envPath("QL_PATHALIGN_CLI_TESTS_DIR") / "las_check.py", args);
}

// Files of a folder whose names end in one of the output suffixes or hold a
// work folder, that is what a failed run must not leave.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string n = e.path().filename().u8string();
    if (n.find(".rtk.") != std::string::npos || n.find(".rtk_part_trans") != std::string::npos ||
        n.find(".pending") != std::string::npos || n.rfind("pathalign-work-", 0) == 0)
      names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

using Mapping = ql_test::AlignmentMapping;

std::vector<ql::survey::Pose> trajectory(const fs::path& container) {
  std::string error;
  auto poses = ql::survey::readContainerTrajectory(container, &error);
  EXPECT_TRUE(poses) << error;
  return poses ? *poses : std::vector<ql::survey::Pose>{};
}

class QlxPathalignRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / fs::u8path("qlx_pathalign_run_" + std::to_string(::getpid()) + "_\xc3\xa9t\xc3\xa9");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (binDir().empty()) return;
    // A minute of an M2 walk through the rooms in its own frame, a minute of
    // a K7 street walk with noisy RTK rows, and 40 s that hold too few rows.
    generated_.push_back(survey({"--out", (dir_ / "m2").string(), "--name", "rooms", "--frame", "own", "--rtk",
                                 "--rtk-lever", "0.08,-0.05,0.3", "--span", "0:60", "--points", "100", "--seed",
                                 "3"}));
    generated_.push_back(survey({"--out", (dir_ / "k7").string(), "--name", "street", "--model", "K7", "--preset",
                                 "street", "--frame", "own", "--rtk", "--rtk-noise", "0.01", "--span", "0:60",
                                 "--points", "100", "--seed", "4"}));
    generated_.push_back(
        survey({"--out", (dir_ / "short").string(), "--name", "short", "--rtk", "--span", "0:40", "--points", "20"}));
    rooms_ = align({(dir_ / "m2").string(), "--out", (dir_ / "out-rooms").string(), "--truth",
                    (dir_ / "m2" / "rooms1" / "rooms1.truth_geo.txt").string()});
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void SetUp() override {
    if (binDir().empty()) GTEST_SKIP() << "QLX_BIN_DIR is not set";
    for (const DriverOutcome& g : generated_) ASSERT_EQ(g.exit_code, 0) << g.output;
  }

  static DriverOutcome survey(std::vector<std::string> args) {
    args.insert(args.begin(), {(binDir() / "qlx_survey").string(), "results", "--threads", "2"});
    return ql_test::runDriver(args);
  }
  static DriverOutcome align(std::vector<std::string> args) {
    args.insert(args.begin(), (binDir() / "qlx_pathalign").string());
    return ql_test::runDriver(args);
  }
  static fs::path input(const std::string& set, const std::string& ext) {
    const std::string folder = set == "rooms1" ? "m2" : set == "street1" ? "k7"
                                                                         : "short";
    return dir_ / folder / set / (set + ext);
  }

  static fs::path dir_;
  static std::vector<DriverOutcome> generated_;
  static DriverOutcome rooms_;
};
fs::path QlxPathalignRun::dir_;
std::vector<DriverOutcome> QlxPathalignRun::generated_;
DriverOutcome QlxPathalignRun::rooms_;

TEST_F(QlxPathalignRun, OwnFrameSetsLandOnTheirGeoTruth) {
  // The street set's outputs go beside it, into its results folder.
  const DriverOutcome street = align({(dir_ / "k7").string(), "--truth", input("street1", ".truth_geo.txt").string()});
  struct Case {
    const char* name;
    const DriverOutcome* run;
  };
  for (const Case& c : {Case{"rooms1", &rooms_}, Case{"street1", &street}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.run->exit_code, 0) << c.run->output;
    const std::string k = std::string(c.name) + "_";
    const double before = number(outputValue(c.run->standard_output, k + "input_ate_unaligned_rmse_m"));
    const double after = number(outputValue(c.run->standard_output, k + "ate_unaligned_rmse_m"));
    std::printf("[ figures  ] %s: trajectory RMSE against the geo truth %.4f m, input %.1f m; transform %s deg, %s\n",
                c.name, after, before, outputValue(c.run->standard_output, k + "yaw_pitch_roll_deg").c_str(),
                outputValue(c.run->standard_output, k + "seconds").c_str());
    EXPECT_LT(after, 0.10);
    EXPECT_GT(before, 10.0);
    EXPECT_EQ(outputValue(c.run->standard_output, "code"), "0 (aligned)");
    // The alignment's console lines went to the log, not to the terminal.
    EXPECT_EQ(c.run->standard_output.find("> 1, x: "), std::string::npos);
    EXPECT_EQ(c.run->output.find("dTransRT"), std::string::npos);
  }
  std::ifstream log(dir_ / "out-rooms" / "qlx_pathalign.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("> 1, x: "), std::string::npos);
  EXPECT_NE(text.str().find("> Cur data motor version 1"), std::string::npos);
  EXPECT_EQ(leftovers(dir_ / "out-rooms"),
            (std::vector<std::string>{"rooms1.rtk.las", "rooms1.rtk.qldata", "rooms1.rtk_part_trans.txt"}));
  // The same command again aligns the same data set; the earlier outputs in
  // the folder are no inputs.
  const DriverOutcome again = align({(dir_ / "k7").string()});
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_NE(again.standard_output.find("street1_las: "), std::string::npos) << again.output;
  EXPECT_EQ(again.output.find("street1.rtk_las: "), std::string::npos) << again.output;
  EXPECT_EQ(leftovers(dir_ / "k7"),
            (std::vector<std::string>{"street1.rtk.las", "street1.rtk.qldata", "street1.rtk_part_trans.txt"}));
  // --keep-work was not given: no work folder stays.
}

// The output LAS read by numpy and by the JavaScript reader, and the output
// container's trajectory, are the transform file's mapping of the inputs.
TEST_F(QlxPathalignRun, OutputsAreTheTransformOfTheInputs) {
  ASSERT_EQ(rooms_.exit_code, 0) << rooms_.output;
  const fs::path out = dir_ / "out-rooms";
  std::vector<std::string> args = {"mapped", input("rooms1", ".las").string(), (out / "rooms1.rtk.las").string(),
                                   (out / "rooms1.rtk_part_trans.txt").string()};
  const fs::path oracle = envPath("QL_LAS_ORACLE_DIR");
  if (fs::exists(oracle / "node_modules/@loaders.gl/las/package.json")) {
    const auto js = ql_test::runCommand({"/usr/bin/node", (oracle / "read-las.mjs").string(),
                                         (out / "rooms1.rtk.las").string()});
    ASSERT_EQ(js.exitCode, 0) << js.err;
    std::ofstream(dir_ / "js.txt") << js.out;
    args.push_back((dir_ / "js.txt").string());
  } else {
    ADD_FAILURE() << "the JavaScript LAS reader is not installed in " << oracle;
  }
  const auto check = lasCheck(args);
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  std::printf("[ figures  ] LAS: %s", check.out.c_str());

  const Mapping m = ql_test::readAlignmentMapping(out / "rooms1.rtk_part_trans.txt");
  const auto before = trajectory(input("rooms1", ".qldata"));
  const auto after = trajectory(out / "rooms1.rtk.qldata");
  ASSERT_EQ(before.size(), after.size());
  ASSERT_FALSE(before.empty());
  double worst = 0.0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i].t_s, after[i].t_s);
    worst = std::max(worst, (m(before[i].position) - after[i].position).cwiseAbs().maxCoeff());
  }
  std::printf("[ figures  ] container trajectory: largest difference %.2e m over %zu rows\n", worst, before.size());
  EXPECT_LT(worst, 1e-5);

  // The output is marked as aligned.
  Qldata_pack pack;
  const fs::path work = dir_ / "reload-out";
  fs::create_directories(work);
  pack.reload_data_from_qldata_file(ql::common::pathToWide(out / "rooms1.rtk.qldata"), ql::common::pathToWide(work));
  const auto* status = dynamic_cast<const Slam_status_yaml_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_SLAM_STATUS_YAML));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->node["post_proc"]["already_convert_to_big_coord"].as<bool>());
}

// Heading 30 degrees and (100, -50, 2) applied to the container (by the
// container library) and to the LAS map (by numpy): the same output, within
// 1 mm (the millimetre LAS integers of the moved map are rounded anew).
TEST_F(QlxPathalignRun, MovedSetAlignsToTheSameOutput) {
  ASSERT_EQ(rooms_.exit_code, 0) << rooms_.output;
  Eigen::Matrix4d M = Eigen::Matrix4d::Identity();
  M.topLeftCorner<3, 3>() = Eigen::AngleAxisd(30.0 * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  M.topRightCorner<3, 1>() = Eigen::Vector3d(100.0, -50.0, 2.0);
  const fs::path moved = dir_ / "moved";
  fs::create_directories(moved / "work");
  Qldata_sub_trans_wrapper().qldata_coord_trans_wrapper(ql::common::pathToWide(moved / "rooms1.qldata"),
                                                        ql::common::pathToWide(input("rooms1", ".qldata")), M,
                                                        ql::common::pathToWide(moved / "work"));
  ASSERT_TRUE(fs::exists(moved / "rooms1.qldata"));
  std::vector<std::string> move = {"move", input("rooms1", ".las").string(), (moved / "rooms1.las").string()};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      std::ostringstream v;
      v.precision(17);
      v << M(r, c);
      move.push_back(v.str());
    }
  const auto moved_las = lasCheck(move);
  ASSERT_EQ(moved_las.exitCode, 0) << moved_las.out << moved_las.err;

  const DriverOutcome run = align({"--set", (moved / "rooms1.qldata").string(), (moved / "rooms1.las").string(),
                                   "--out", (dir_ / "out-moved").string()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto same = lasCheck({"same", (dir_ / "out-rooms" / "rooms1.rtk.las").string(),
                              (dir_ / "out-moved" / "rooms1.rtk.las").string(), "0.001"});
  EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
  std::printf("[ figures  ] moved set, LAS: %s", same.out.c_str());
  const auto a = trajectory(dir_ / "out-rooms" / "rooms1.rtk.qldata");
  const auto b = trajectory(dir_ / "out-moved" / "rooms1.rtk.qldata");
  ASSERT_EQ(a.size(), b.size());
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, (a[i].position - b[i].position).norm());
  std::printf("[ figures  ] moved set, container trajectory: largest difference %.6f m\n", worst);
  EXPECT_LT(worst, 0.001);
}

// A container rewritten with its RTK clock moved or its status changed.
void rewriteContainer(const fs::path& from, const fs::path& to, double rtk_shift_s, bool unknown_product,
                      bool rtk_standing_still = false) {
  const fs::path work = to.parent_path() / "rewrite-work";
  fs::create_directories(work);
  Qldata_pack pack;
  pack.reload_data_from_qldata_file(ql::common::pathToWide(from), ql::common::pathToWide(work));
  if (auto* rtk = dynamic_cast<Rtk_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_RTK)))
    for (auto& row : rtk->dq_rtk_data) {
      row.timestamp += rtk_shift_s;
      if (rtk_standing_still) {
        row.x = rtk->dq_rtk_data.front().x;
        row.y = rtk->dq_rtk_data.front().y;
      }
    }
  if (unknown_product) {
    auto* status = dynamic_cast<Slam_status_yaml_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_SLAM_STATUS_YAML));
    ASSERT_TRUE(status);
    status->node["product_type"] = "x9";
    status->node.remove("rtk_calib_xyz");
  }
  fs::remove_all(work);
  fs::create_directories(work);
  ASSERT_TRUE(pack.encode_to_qldata(ql::common::pathToWide(to), ql::common::pathToWide(work)));
  fs::remove_all(work);
}

TEST_F(QlxPathalignRun, RefusalsSayWhyAndLeaveNothingUnderAFinalName) {
  ASSERT_EQ(rooms_.exit_code, 0) << rooms_.output;
  const fs::path cases = dir_ / "refusals";
  fs::create_directories(cases);
  // The inputs each case needs.
  rewriteContainer(input("rooms1", ".qldata"), cases / "late.qldata", 200.0, false);
  rewriteContainer(input("rooms1", ".qldata"), cases / "x9.qldata", 0.0, true);
  rewriteContainer(input("rooms1", ".qldata"), cases / "still.qldata", 0.0, false, true);
  {
    // A LAZ file: the point format with its compression bit.
    std::ifstream in(input("rooms1", ".las"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes[104] = static_cast<char>(bytes[104] | 0x80);
    std::ofstream(cases / "rooms1.laz", std::ios::binary) << bytes;
  }
  const std::string las = input("rooms1", ".las").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const fs::path own = dir_ / "out-rooms";
  const std::vector<Case> table = {
      {"own output", {"--set", (own / "rooms1.rtk.qldata").string(), (own / "rooms1.rtk.las").string()}, 4, "aligned already"},
      {"40 s", {"--set", input("short1", ".qldata").string(), input("short1", ".las").string()}, 3, "fewer than 50 fixed RTK rows"},
      {"clock 200 s off", {"--set", (cases / "late.qldata").string(), las}, 3, "more than 100 s apart"},
      {"no lever", {"--set", (cases / "x9.qldata").string(), las}, 5, "no RTK lever arm"},
      {"LAZ", {"--set", input("rooms1", ".qldata").string(), (cases / "rooms1.laz").string()}, 3, "compressed LAS is not supported"},
      {"missing container", {"--set", (cases / "none.qldata").string(), las}, 3, "no container"},
      {"RTK rows standing still", {"--set", (cases / "still.qldata").string(), las}, 6, "the alignment failed"},
  };
  int n = 0;
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    const fs::path out = cases / ("out" + std::to_string(++n));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", out.string()});
    const DriverOutcome run = align(args);
    EXPECT_EQ(run.exit_code, c.code) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(leftovers(out), std::vector<std::string>{}) << run.output;
  }
  // The same x9 status aligns when the lever arm is given.
  const DriverOutcome lever = align(
      {"--set", (cases / "x9.qldata").string(), las, "--out", (cases / "lever").string(), "--lever", "0.08,-0.05,0.3"});
  EXPECT_EQ(lever.exit_code, 0) << lever.output;
  EXPECT_EQ(outputValue(lever.standard_output, "x9_lever_m"), "0.080000 -0.050000 0.300000 (--lever)");
}

}  // namespace
