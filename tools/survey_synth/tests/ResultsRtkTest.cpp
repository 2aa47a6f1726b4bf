// RTK rows of the synthetic results as a receiver writes them: geodetic
// fields that PROJ's own tools reproduce, antenna positions that an
// independent script recomputes from the written files, the lever arm in the
// status document, the truth in the geo frame, seeded noise, and the checks
// a registration makes on the decoded parts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Utf8Path.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_sub_trans_wrapper.h"
#include "qldata_codec/Rtk_calib_param_tool.h"
#include "ql_test/RunCommand.h"
#include "survey_synth/ResultsGenerator.h"
#include "survey_synth/Truth.h"
#include "TestFolder.h"

// A named namespace: the file shares a unity batch with others whose helpers
// have the same names.
namespace results_rtk {

namespace fs = std::filesystem;
using namespace ql::survey;

const Eigen::Vector3d kLever(0.08, -0.05, 0.3);

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// One generated results folder, its first data set's container split into
// part files.
struct RtkSet {
  ResultsOptions options;
  ResultsSummary summary;
  fs::path dir;
  fs::path parts;
  const DataSetResult& set() const { return summary.sets.front(); }
  fs::path part(const std::string& name) const { return parts / name; }
};

fs::path scratch(const std::string& name) {
  return fs::temp_directory_path() /
         fs::u8path("results_rtk_" + name + "_" + std::to_string(::getpid()) + "_\xc3\xa9t\xc3\xa9");
}

std::unique_ptr<RtkSet> generateSet(const std::string& name, ResultsOptions o) {
  auto s = std::make_unique<RtkSet>();
  s->dir = scratch(name);
  fs::remove_all(s->dir);
  o.output_dir = s->dir.u8string();
  o.rtk = true;
  s->options = o;
  std::string error;
  EXPECT_TRUE(generateResults(o, &s->summary, &error)) << error;
  if (s->summary.sets.empty()) return s;
  s->parts = s->dir / "parts";
  fs::create_directories(s->parts);
  auto w = [&](const char* part) { return ql::common::pathToWide(s->parts / part); };
  Qldata_codec codec;
  codec.decode(ql::common::pathToWide(fs::u8path(s->set().qldata_path)), w("basetime.txt"), L"", w("rtk.txt"),
               w("loop_markinfo.txt"), L"", w("slam_status_log.yaml"), L"", L"", w("trajectory_info.txt"), L"", L"",
               L"", L"", L"", L"", 0);
  return s;
}

std::vector<std::vector<double>> readRows(const fs::path& path) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<double> row;
    double v = 0.0;
    while (ls >> v) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

std::vector<Pose> posesOf(const std::string& path) {
  std::string error;
  auto poses = readTrajectoryText(fs::u8path(path), &error);
  EXPECT_TRUE(poses) << error;
  return poses ? *poses : std::vector<Pose>{};
}

class ResultsRtk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An M2 minute in its own frame; a K7 street walk of 40 s in geo
    // coordinates. Both noise-free, with a lever arm off the vertical so that
    // the attitude and the motor turn matter.
    ResultsOptions m2;
    m2.seed = 7;
    m2.spans = {{0.0, 60.0}};
    m2.points_per_frame = 20;
    m2.rtk_lever = kLever;
    m2_ = generateSet("m2", m2);
    ResultsOptions k7;
    k7.device = DeviceModel::K7;
    k7.preset = "street";
    k7.frame = ResultsFrame::Geo;
    k7.seed = 8;
    k7.spans = {{0.0, 40.0}};
    k7.points_per_frame = 20;
    k7.rtk_lever = kLever;
    k7_ = generateSet("k7", k7);
  }
  static void TearDownTestSuite() {
    for (auto* s : {m2_.get(), k7_.get()}) {
      std::error_code ec;
      if (s) fs::remove_all(s->dir, ec);
    }
    m2_.reset();
    k7_.reset();
  }
  void SetUp() override {
    for (auto* s : {m2_.get(), k7_.get()}) ASSERT_EQ(s->summary.sets.size(), 1u);
  }
  static std::vector<const RtkSet*> both() { return {m2_.get(), k7_.get()}; }

  static std::unique_ptr<RtkSet> m2_;
  static std::unique_ptr<RtkSet> k7_;
};
std::unique_ptr<RtkSet> ResultsRtk::m2_;
std::unique_ptr<RtkSet> ResultsRtk::k7_;

// Latitude and longitude through cs2cs give back easting and northing, and
// cct's inverse UTM of the positions gives back the geodetic fields.
TEST_F(ResultsRtk, GeodeticFieldsAgreeWithProjTools) {
  for (const RtkSet* s : both()) {
    SCOPED_TRACE(s->set().qldata_path);
    const auto rows = readRows(s->part("rtk.txt"));
    ASSERT_EQ(rows.size(), s->set().rtk_fixes);
    ASSERT_GT(rows.size(), 30u);
    {
      std::ofstream geodetic(s->dir / "lonlat.txt"), projected(s->dir / "xyz.txt");
      geodetic.precision(17);
      projected.precision(17);
      for (const auto& r : rows) {
        ASSERT_EQ(r.size(), 11u);
        geodetic << r[5] * 180.0 / M_PI << " " << r[4] * 180.0 / M_PI << "\n";
        projected << r[1] << " " << r[2] << " " << r[3] << "\n";
      }
    }
    const auto forward = ql_test::runCommand({"cs2cs", "-f", "%.6f", "+proj=longlat", "+datum=WGS84", "+no_defs",
                                              "+to", "EPSG:32650", (s->dir / "lonlat.txt").string()});
    ASSERT_EQ(forward.exitCode, 0) << forward.err;
    const auto inverse = ql_test::runCommand(
        {"cct", "-d", "12", "-I", "+proj=utm", "+zone=50", "+datum=WGS84", (s->dir / "xyz.txt").string()});
    ASSERT_EQ(inverse.exitCode, 0) << inverse.err;
    std::istringstream fwd(forward.out), inv(inverse.out);
    double worst_m = 0.0, worst_deg = 0.0;
    for (const auto& r : rows) {
      double e = 0, n = 0, h = 0, lon = 0, lat = 0, hh = 0;
      std::string line;
      ASSERT_TRUE(fwd >> e >> n >> h) << forward.out;
      // cct adds a time column ("inf"), which a stream does not read.
      ASSERT_TRUE(std::getline(inv, line)) << inverse.out;
      std::istringstream ls(line);
      ASSERT_TRUE(ls >> lon >> lat >> hh) << line;
      worst_m = std::max({worst_m, std::abs(e - r[1]), std::abs(n - r[2])});
      worst_deg = std::max({worst_deg, std::abs(lon - r[5] * 180.0 / M_PI), std::abs(lat - r[4] * 180.0 / M_PI)});
      // The height field and the undulation field add up to the height.
      EXPECT_NEAR(r[6] + r[10], r[3], 1e-6);
      EXPECT_EQ(r[7], 4);
      EXPECT_EQ(r[8], 18);
      EXPECT_EQ(r[9], 0);
    }
    std::printf("[ figures  ] %s: cs2cs %.2e m, cct %.2e deg\n", s->options.preset.c_str(), worst_m, worst_deg);
    EXPECT_LT(worst_m, 1e-3);
    EXPECT_LT(worst_deg, 1e-9);
  }
}

// The rows sit where the alignment's rule puts the antenna, as a script that
// reads only the written files finds.
TEST_F(ResultsRtk, AntennaFollowsTheRuleFromTheWrittenFiles) {
  for (const RtkSet* s : both()) {
    const auto r = ql_test::runPython(fs::path(env("QL_SURVEY_TESTS_DIR")) / "rtk_antenna_check.py",
                                      {s->parts.string(), fs::u8path(s->set().truth_geo_path).string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::printf("[ figures  ] %s: %s", s->options.preset.c_str(), r.out.c_str());
  }
}

// The lever arm reads back through the container library's tool, and the
// registration's checks on the parts: a minute of rows is enough, 40 s are
// too few fixed rows; both clocks match the base time.
TEST_F(ResultsRtk, StatusAndRowsPassTheRegistrationChecks) {
  struct Case {
    const RtkSet* set;
    bool enough_fixes;
  };
  for (const Case& c : {Case{m2_.get(), true}, Case{k7_.get(), false}}) {
    SCOPED_TRACE(c.set->set().qldata_path);
    Rtk_calib_param_tool tool;
    const auto lever = tool.return_rtk_calib_param(ql::common::pathToWide(c.set->part("slam_status_log.yaml")),
                                                   RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_SCAN_MODE_FROM_FILE);
    EXPECT_TRUE(tool.is_calib_param_valid());
    EXPECT_EQ(lever[0], kLever.x());
    EXPECT_EQ(lever[1], kLever.y());
    EXPECT_EQ(lever[2], kLever.z());
    EXPECT_TRUE(tool.rtk_file_timestamp_matched(ql::common::pathToWide(c.set->part("rtk.txt")),
                                                ql::common::pathToWide(c.set->part("basetime.txt"))));
    Qldata_sub_trans_wrapper wrapper;
    EXPECT_EQ(wrapper.rkt_data_locked_num_valid(c.set->part("rtk.txt")), c.enough_fixes);
  }
}

// The geo truth is the truth carried into the geo frame; an own-frame set's
// trajectory lies far from it and turned.
TEST_F(ResultsRtk, GeoTruthAndOwnFrame) {
  // Geo set: the same text as its truth.
  EXPECT_EQ(survey_test::readBytes(fs::u8path(k7_->set().truth_geo_path)),
            survey_test::readBytes(fs::u8path(k7_->set().truth_path)));

  const auto truth = posesOf(m2_->set().truth_path);
  const auto geo = posesOf(m2_->set().truth_geo_path);
  std::string error;
  const auto to_scene = readTransformText(fs::u8path(m2_->summary.output_to_scene_path), &error);
  ASSERT_TRUE(to_scene) << error;
  ASSERT_EQ(truth.size(), geo.size());
  double worst = 0.0;
  for (std::size_t k = 0; k < truth.size(); ++k) {
    EXPECT_EQ(truth[k].t_s, geo[k].t_s);
    const Eigen::Vector3d p = *to_scene * truth[k].position + m2_->options.geo_offset;
    worst = std::max(worst, (p - geo[k].position).norm());
  }
  EXPECT_LT(worst, 1e-6);

  // The container's base-time trajectory (own frame) against the geo truth:
  // the base time, then seven numbers a row.
  std::ifstream base_time(m2_->part("basetime.txt"));
  std::vector<double> numbers;
  for (double v = 0.0; base_time >> v;) numbers.push_back(v);
  ASSERT_EQ(numbers.size(), 1 + 7 * geo.size());
  const Eigen::Vector3d own(numbers[2], numbers[3], numbers[4]);
  const Eigen::Matrix3d own_rotation = (Eigen::AngleAxisd(numbers[7], Eigen::Vector3d::UnitZ()) *
                                        Eigen::AngleAxisd(numbers[6], Eigen::Vector3d::UnitY()) *
                                        Eigen::AngleAxisd(numbers[5], Eigen::Vector3d::UnitX()))
                                           .toRotationMatrix();
  const double offset_m = (geo.front().position - own).norm();
  // The rotation between the frames is a turn about the vertical only.
  const Eigen::Matrix3d between = geo.front().orientation.toRotationMatrix() * own_rotation.transpose();
  EXPECT_NEAR(between(2, 2), 1.0, 1e-6);
  const double turn = std::atan2(between(1, 0), between(0, 0)) * 180.0 / M_PI;
  std::printf("[ figures  ] own frame: %.1f m and %.1f deg from the geo truth\n", offset_m, turn);
  EXPECT_GT(offset_m, 1000.0);
  EXPECT_GT(std::abs(turn), 5.0);
}

// Seeded noise: the residuals of 600 fixes against the noise-free rows have
// the asked spread (twice that in height) and no bias, and a seed gives the
// same container bytes.
TEST(ResultsRtkNoise, SpreadBiasAndRepeatability) {
  ResultsOptions o;
  o.device = DeviceModel::K7;
  o.frame = ResultsFrame::Geo;
  o.seed = 11;
  o.spans = {{0.0, 599.0}};
  o.points_per_frame = 1;
  o.marks = false;
  o.rtk_noise_m = 0.01;
  const auto noisy = generateSet("noisy", o);
  const auto again = generateSet("again", o);
  o.rtk_noise_m = 0.0;
  const auto clean = generateSet("clean", o);
  ASSERT_EQ(noisy->summary.sets.size(), 1u);
  ASSERT_EQ(clean->summary.sets.size(), 1u);
  ASSERT_EQ(again->summary.sets.size(), 1u);
  EXPECT_EQ(survey_test::readBytes(fs::u8path(noisy->set().qldata_path)),
            survey_test::readBytes(fs::u8path(again->set().qldata_path)));

  const auto a = readRows(noisy->part("rtk.txt"));
  const auto b = readRows(clean->part("rtk.txt"));
  ASSERT_EQ(a.size(), 600u);
  ASSERT_EQ(b.size(), a.size());
  for (int axis = 1; axis <= 3; ++axis) {
    const double sigma = axis == 3 ? 0.02 : 0.01;
    double sum = 0.0, sq = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
      const double d = a[k][axis] - b[k][axis];
      sum += d;
      sq += d * d;
    }
    const double mean = sum / a.size();
    const double sd = std::sqrt(sq / a.size() - mean * mean);
    std::printf("[ figures  ] axis %d: mean %.5f m, sd %.5f m (sigma %.3f)\n", axis, mean, sd, sigma);
    EXPECT_NEAR(sd, sigma, 0.2 * sigma);
    EXPECT_LT(std::abs(mean), sigma / 3.0);
  }
  // Latitude and longitude follow the noisy position, not the clean one.
  EXPECT_NE(a[0][4], b[0][4]);
  EXPECT_NE(a[0][5], b[0][5]);
  for (const auto* s : {noisy.get(), again.get(), clean.get()}) {
    std::error_code ec;
    fs::remove_all(s->dir, ec);
  }
}

// The command's options and what it prints per data set.
TEST(ResultsRtkCommand, PrintsTheRowsAndTheGeoTruth) {
  const survey_test::TestFolder dir;
  std::ostringstream out, err;
  ASSERT_EQ(runResultsCommand({"--out", dir.str(), "--rtk", "--rtk-lever", "0.1,0.2,0.25", "--rtk-noise", "0.02",
                               "--span", "0:3", "--span", "3:5", "--points", "10"},
                              out, err),
            0)
      << err.str();
  const std::string text = out.str();
  EXPECT_NE(text.find("set1_rtk_fixes: 4\n"), std::string::npos) << text;
  EXPECT_NE(text.find("set2_rtk_fixes: 3\n"), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(dir.path() / "set2" / "set2.truth_geo.txt"));
  const fs::path status = dir.path() / "status.yaml";
  Qldata_codec().decode(ql::common::pathToWide(dir.path() / "set1" / "set1.qldata"), L"", L"", L"", L"", L"",
                        ql::common::pathToWide(status), L"", L"", L"", L"", L"", L"", L"", L"", L"", 0);
  EXPECT_NE(survey_test::readBytes(status).find("rtk_calib_xyz: [0.1, 0.2, 0.25]"), std::string::npos)
      << survey_test::readBytes(status);
}

}  // namespace results_rtk
