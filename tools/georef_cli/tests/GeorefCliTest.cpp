// qlx_georef: its command line, and runs of the built driver on a generated
// survey (a minute of an M2 walk in its own frame, with RTK rows and a
// recorded lever arm), offline through the built EPSG database.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <unistd.h>
#include <string>
#include <vector>

#include "georef_cli/GeorefCli.h"
#include "las/LasReader.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Rtk_qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "ql_test/CoordinateService.h"
#include "ql_test/RunCommand.h"

namespace fs = std::filesystem;
using namespace ql::georef_cli;

namespace georef_test {

TEST(GeorefCommandLine, GoodAndBadLines) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    const char* error;  // part of the message
  };
  const Case cases[] = {
      {{"results", "--target", "WGS 84 / UTM zone 50N", "--offline"}, true, ""},
      {{"--set", "a.qldata", "a.las", "--target", "T", "--service", "http://127.0.0.1:1", "--param", "p.json"}, true, ""},
      {{"--set", "a.qldata", "a.las", "--target", "T", "--lever", "0.08,-0.05,0.3", "--out", "o"}, true, ""},
      {{"--target", "T"}, false, "a results folder or --set"},
      {{"results", "--set", "a", "b", "--target", "T"}, false, "a results folder or --set"},
      {{"results"}, false, "--target"},
      {{"results", "--target"}, false, "needs a value"},
      {{"results", "--target", "T", "--lever", "1.5,0,0"}, false, "within -1 and 1 m"},
      {{"results", "--target", "T", "--lever", "0.1,0.2"}, false, "x,y,z"},
      {{"results", "--target", "T", "--offline", "--service", "http://x"}, false, "exclude"},
      {{"results", "--target", "T", "--param", "p.json"}, false, "--param goes with --service"},
      {{"results", "--target", "T", "--bogus"}, false, "unknown option"},
      {{"results", "other", "--target", "T"}, false, "one results folder"},
      {{"--set", "a.qldata", "--target", "T"}, false, "--set needs"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Options options;
    std::string error;
    EXPECT_EQ(parseArguments(c.args, options, error), c.ok) << error;
    if (!c.ok) EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  Options options;
  std::string error;
  ASSERT_TRUE(parseArguments({"r", "--target", "T", "--lever", "0.08,-0.05,0.3"}, options, error));
  ASSERT_TRUE(options.lever);
  EXPECT_DOUBLE_EQ(options.lever->y(), -0.05);
}

TEST(GeorefCommandLine, ResultCodesAndTheirMessages) {
  const std::pair<int, int> codes[] = {{1, 0}, {-1, 3}, {-2, 4}, {-3, 5}, {-4, 6}, {0, 7}, {2, 7}};
  for (const auto& [result, exit] : codes) EXPECT_EQ(exitCodeOf(result), exit) << result;
  EXPECT_EQ(resultMessage(-1), "The network connection has timed out, please check the network and try again.");
  EXPECT_EQ(resultMessage(-3), "The point cloud data has been registered already.");
  EXPECT_TRUE(resultMessage(1).empty());
}

// One generated survey per process; every run writes into its own folder.
class GeorefRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* bin = std::getenv("QLX_BIN_DIR");
    if (bin == nullptr) return;
    root_ = new fs::path(fs::temp_directory_path() / ("georef_" + std::to_string(::getpid())));
    fs::remove_all(*root_);
    fs::create_directories(*root_);
    const ql_test::CommandResult made = ql_test::runCommand(
        {std::string(bin) + "/qlx_survey", "results", "--threads", "2", "--out", (*root_ / "set").string(), "--name",
         "rooms", "--frame", "own", "--rtk", "--rtk-lever", "0.08,-0.05,0.3", "--span", "0:60", "--points", "100",
         "--seed", "3"});
    made_ = made.exitCode == 0;
    if (!made_) std::fprintf(stderr, "%s\n%s\n", made.out.c_str(), made.err.c_str());
  }
  static void TearDownTestSuite() {
    if (root_ != nullptr) fs::remove_all(*root_);
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override {
    if (std::getenv("QLX_BIN_DIR") == nullptr) GTEST_SKIP() << "QLX_BIN_DIR is not set";
    ASSERT_TRUE(made_);
  }
  static fs::path set(const char* ext) { return *root_ / "set" / "rooms1" / (std::string("rooms1") + ext); }

  // Runs the driver with an output folder of its own.
  static ql_test::CommandResult georef(const std::string& out, std::vector<std::string> args) {
    std::vector<std::string> argv{std::string(std::getenv("QLX_BIN_DIR")) + "/qlx_georef"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--out");
    argv.push_back((*root_ / out).string());
    return ql_test::runCommand(argv);
  }
  static std::optional<double> figure(const std::string& text, const std::string& key) {
    const std::regex line("(^|\n)" + key + ": ([-0-9.eE+]+)");
    std::smatch m;
    if (!std::regex_search(text, m, line)) return std::nullopt;
    return std::stod(m[2]);
  }
  static bool finalOutputs(const std::string& out) {
    return fs::exists(*root_ / out / "rooms1.registration.las") || fs::exists(*root_ / out / "rooms1.registration.qldata");
  }
  static bool partOutputs(const std::string& out) {
    for (const fs::directory_entry& e : fs::directory_iterator(*root_ / out))
      if (e.path().extension() == ".part") return true;
    return false;
  }

  // The points of a LAS file in global coordinates.
  static std::vector<std::array<double, 3>> lasPoints(const fs::path& path) {
    std::vector<std::array<double, 3>> points;
    std::ifstream in(path, std::ios::binary);
    ql::las::LasReader reader;
    if (!in || !reader.open(in)) return points;
    const ql::las::LasHeader& h = reader.header();
    ql::las::LasPoint p;
    while (reader.readPoint(p))
      points.push_back({p.X * h.x_scale_factor + h.x_offset, p.Y * h.y_scale_factor + h.y_offset,
                        p.Z * h.z_scale_factor + h.z_offset});
    return points;
  }
  static double largestDifference(const fs::path& a, const fs::path& b) {
    const auto pa = lasPoints(a), pb = lasPoints(b);
    if (pa.empty() || pa.size() != pb.size()) return 1e9;
    double worst = 0;
    for (std::size_t i = 0; i < pa.size(); ++i)
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(pa[i][k] - pb[i][k]));
    return worst;
  }

  // Writes "<name>.qldata": the set's container with its status YAML edited.
  static bool withStatus(const std::string& name, const std::function<void(YAML::Node&)>& edit) {
    const fs::path work = *root_ / (name + "-parts");
    fs::create_directories(work / "a");
    fs::create_directories(work / "b");
    Qldata_pack pack;
    pack.reload_data_from_qldata_file(Qldata_codec::string_to_wstring(set(".qldata").string()),
                                      Qldata_codec::string_to_wstring((work / "a").string()));
    auto* status = dynamic_cast<Slam_status_yaml_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_SLAM_STATUS_YAML));
    if (status == nullptr) return false;
    edit(status->node);
    return pack.encode_to_qldata(Qldata_codec::string_to_wstring((*root_ / (name + ".qldata")).string()),
                                 Qldata_codec::string_to_wstring((work / "b").string()));
  }

  static fs::path* root_;
  static bool made_;
};
fs::path* GeorefRun::root_ = nullptr;
bool GeorefRun::made_ = false;

// Offline into UTM zone 50N: code 0, both outputs under their final names,
// the registered trajectory within 10 cm of the geo truth, the log written
// and the run's own data folder used; then the output as input is
// registered already (5).
TEST_F(GeorefRun, OfflineIntoUtm) {
  const ql_test::CommandResult r =
      georef("utm", {(*root_ / "set").string(), "--target", "WGS 84 / UTM zone 50N", "--offline", "--truth",
                     set(".truth_geo.txt").string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_regular_file(*root_ / "utm" / "rooms1.registration.las"));
  EXPECT_TRUE(fs::is_regular_file(*root_ / "utm" / "rooms1.registration.qldata"));
  EXPECT_FALSE(partOutputs("utm"));
  EXPECT_TRUE(fs::file_size(*root_ / "utm" / "qlx_georef.log") > 0);
  EXPECT_TRUE(fs::is_directory(*root_ / "utm" / "appdata"));
  EXPECT_NE(r.out.find("progress: "), std::string::npos) << r.out;
  const auto rmse = figure(r.out, "ate_unaligned_rmse_m");
  const auto input = figure(r.out, "input_ate_unaligned_rmse_m");
  ASSERT_TRUE(rmse && input) << r.out;
  EXPECT_LT(*rmse, 0.10);
  std::printf("[ figures  ] UTM zone 50N: registered RMSE %.4f m, input %.1f m\n", *rmse, *input);
  {
    // The output LAS, read back: version 1.2, format 3, offsets near the data.
    std::ifstream in(*root_ / "utm" / "rooms1.registration.las", std::ios::binary);
    ql::las::LasReader reader;
    ASSERT_TRUE(reader.open(in));
    EXPECT_EQ(reader.header().version_minor, 2);
    EXPECT_EQ(reader.header().point_data_format, 3);
    EXPECT_NEAR(reader.header().x_offset, reader.header().min_x, 1000.0);
    EXPECT_NEAR(reader.header().y_offset, reader.header().min_y, 1000.0);
  }

  // The alignment driver's file road to the same transform (the set's RTK
  // rows are in UTM zone 50N already) gives the same points.
  const ql_test::CommandResult aligned = ql_test::runCommand(
      {std::string(std::getenv("QLX_BIN_DIR")) + "/qlx_pathalign", "--set", set(".qldata").string(),
       set(".las").string(), "--out", (*root_ / "pathalign").string()});
  ASSERT_EQ(aligned.exitCode, 0) << aligned.out << aligned.err;
  const double worst =
      largestDifference(*root_ / "utm" / "rooms1.registration.las", *root_ / "pathalign" / "rooms1.rtk.las");
  EXPECT_LE(worst, 0.0015);
  std::printf("[ figures  ] against qlx_pathalign's LAS: largest difference %.4f m\n", worst);

  const ql_test::CommandResult again =
      georef("again", {"--set", (*root_ / "utm" / "rooms1.registration.qldata").string(),
                       (*root_ / "utm" / "rooms1.registration.las").string(), "--target", "WGS 84 / UTM zone 50N",
                       "--offline"});
  EXPECT_EQ(again.exitCode, 5) << again.out << again.err;
  EXPECT_NE(again.err.find("The point cloud data has been registered already."), std::string::npos) << again.err;
  EXPECT_FALSE(fs::exists(*root_ / "again" / "rooms1.registration.registration.las"));
}

// Offline into the Gauss-Kruger zone of 117 degrees: the truth mapped there
// by cs2cs (which writes the northing first).
TEST_F(GeorefRun, OfflineIntoGaussKruger) {
  const fs::path mapped = *root_ / "truth_gk.txt";
  const std::string script = "grep -v '^#' '" + set(".truth_geo.txt").string() +
                             "' | awk '{print $2, $3, $4, $1}' | cs2cs EPSG:32650 +to EPSG:4548 -f %.6f | "
                             "awk '{print $4, $2, $1, $3, 0, 0, 0, 1}' > '" +
                             mapped.string() + "'";
  const ql_test::CommandResult m = ql_test::runCommand({"/bin/sh", "-c", script});
  ASSERT_EQ(m.exitCode, 0) << m.err;
  ASSERT_GT(fs::file_size(mapped), 0u);
  const ql_test::CommandResult r =
      georef("gk", {"--set", set(".qldata").string(), set(".las").string(), "--target",
                    "CGCS2000 / 3-degree Gauss-Kruger CM 117E", "--offline", "--truth", mapped.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto rmse = figure(r.out, "ate_unaligned_rmse_m");
  ASSERT_TRUE(rmse) << r.out;
  EXPECT_LT(*rmse, 0.10);
  std::printf("[ figures  ] Gauss-Kruger CM 117E: registered RMSE %.4f m\n", *rmse);
}

// Online: the loopback service (pyproj) with a custom Gauss-Kruger system
// on CGCS2000 (CM 117, scale 1, false easting 500000) given by --param; the
// same points as the offline road to EPSG:4548. The service's failure is -1.
TEST_F(GeorefRun, OnlineThroughTheService) {
  ::setenv("QLX_SETTINGS_FILE", "/nonexistent/product.conf", 1);
  ::setenv("QLX_COORDINATE_SERVICE_TOKEN", "QX7Z2K9A", 1);
  const fs::path param = *root_ / "gk.json";
  {
    std::ofstream out(param);
    out << R"({"projectionType":"GAUSS",
      "targetEllipse":{"equatorRadius":6378137,"reciprocalFlattening":298.257222101},
      "gaussProjection":{"centralMeridian":117,"centralLatitude":0,"projectionScale":1,
                         "eastAdditiveConstant":500000,"northAdditiveConstant":0},
      "planeGridParams":{"_Continent":"Asia","_Region":"China"}})";
  }
  const ql_test::CommandResult offline =
      georef("gk-offline", {"--set", set(".qldata").string(), set(".las").string(), "--target",
                            "CGCS2000 / 3-degree Gauss-Kruger CM 117E", "--offline"});
  ASSERT_EQ(offline.exitCode, 0) << offline.out << offline.err;
  for (const char* mode : {"ok", "500"}) {
    SCOPED_TRACE(mode);
    ql_test::CoordinateService service({"--token", "QX7Z2K9A", "--mode", mode});
    ASSERT_GT(service.port(), 0);
    const std::string out = std::string("online-") + mode;
    const ql_test::CommandResult r =
        georef(out, {"--set", set(".qldata").string(), set(".las").string(), "--target", "My Gauss-Kruger",
                     "--service", service.baseUrl(), "--param", param.string()});
    std::string log;
    for (const std::string& line : service.logLines()) log += line + "\n";
    EXPECT_NE(log.find("QX7Z2K9A"), std::string::npos) << log;
    EXPECT_EQ(log.find("_Continent"), std::string::npos) << log;
    EXPECT_EQ(log.find("_Region"), std::string::npos) << log;
    if (std::string(mode) == "ok") {
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      const double worst = largestDifference(*root_ / out / "rooms1.registration.las",
                                             *root_ / "gk-offline" / "rooms1.registration.las");
      EXPECT_LE(worst, 0.0015);
      std::printf("[ figures  ] service against the offline Gauss-Kruger LAS: largest difference %.4f m\n", worst);
    } else {
      EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
      EXPECT_FALSE(finalOutputs(out));
    }
  }
  ::unsetenv("QLX_COORDINATE_SERVICE_TOKEN");
}

// A converted coordinate file ("<name>.target.qlxrkt", the set's RTK rows,
// which are in UTM zone 50N already, in the version-0 layout by python's
// struct): the same
// points as the offline run, and no request to the service.
TEST_F(GeorefRun, AConvertedCoordinateFileIsUsedAsItIs) {
  const fs::path work = *root_ / "rtk-parts";
  fs::create_directories(work);
  Qldata_pack pack;
  pack.reload_data_from_qldata_file(Qldata_codec::string_to_wstring(set(".qldata").string()),
                                    Qldata_codec::string_to_wstring(work.string()));
  auto* rtk = dynamic_cast<Rtk_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_RTK));
  ASSERT_NE(rtk, nullptr);
  const fs::path text = *root_ / "rtk-utm.txt", converted = *root_ / "rooms1.target.qlxrkt";
  rtk->write_to_file(Qldata_codec::string_to_wstring(text.string()));
  // The version-0 layout written independently of the container library: a
  // 64-byte header (rows, columns 11, version 0) and 11 doubles per row.
  const ql_test::CommandResult encoded = ql_test::runPythonCode(R"(
import struct, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
with open(sys.argv[2], "wb") as out:
    out.write(struct.pack("<III52x", len(rows), 11, 0))
    for r in rows:
        out.write(struct.pack("<11d", *[float(v) for v in (r + ["0"] * 11)[:11]]))
)",
                                                                {text.string(), converted.string()});
  ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
  ASSERT_TRUE(fs::is_regular_file(converted));

  const ql_test::CommandResult offline =
      georef("file-offline", {"--set", set(".qldata").string(), set(".las").string(), "--target",
                              "WGS 84 / UTM zone 50N", "--offline"});
  ASSERT_EQ(offline.exitCode, 0) << offline.out << offline.err;
  ::setenv("QLX_SETTINGS_FILE", "/nonexistent/product.conf", 1);
  ql_test::CoordinateService service({"--token", "QX7Z2K9A"});
  ASSERT_GT(service.port(), 0);
  const ql_test::CommandResult r =
      georef("file", {"--set", set(".qldata").string(), set(".las").string(), "--target", "WGS 84 / UTM zone 50N",
                      "--service", service.baseUrl(), "--coordinate-file", converted.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const double worst =
      largestDifference(*root_ / "file" / "rooms1.registration.las", *root_ / "file-offline" / "rooms1.registration.las");
  EXPECT_LE(worst, 0.0015);
  EXPECT_TRUE(service.logLines().empty());
  std::printf("[ figures  ] converted coordinate file against the offline LAS: largest difference %.4f m\n", worst);
}

// Sets the registration refuses: too short a recording (-2, exit 4), a
// status with neither a lever arm nor a preset work mode (-4, exit 6) unless
// --lever gives one, and a status the alignment cannot read (an error out of
// the registration, exit 4).
TEST_F(GeorefRun, UnusableSetsGiveTheirCodes) {
  const ql_test::CommandResult made = ql_test::runCommand(
      {std::string(std::getenv("QLX_BIN_DIR")) + "/qlx_survey", "results", "--threads", "2", "--out",
       (*root_ / "short").string(), "--name", "rooms", "--frame", "own", "--rtk", "--rtk-lever", "0.08,-0.05,0.3",
       "--span", "0:40", "--points", "100", "--seed", "3"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const ql_test::CommandResult shortRun =
      georef("short-out", {(*root_ / "short").string(), "--target", "WGS 84 / UTM zone 50N", "--offline"});
  EXPECT_EQ(shortRun.exitCode, 4) << shortRun.out << shortRun.err;
  EXPECT_NE(shortRun.err.find("Registration failed. Ensure that the data selected is correct."), std::string::npos);
  EXPECT_FALSE(finalOutputs("short-out"));

  // The set's container without the recorded lever, in a survey work mode.
  const fs::path container = *root_ / "nolever.qldata";
  ASSERT_TRUE(withStatus("nolever", [](YAML::Node& node) {
    node.remove("rtk_calib_xyz");
    node["work_mode"] = "survey";
  }));
  const ql_test::CommandResult noLever = georef(
      "nolever-out", {"--set", container.string(), set(".las").string(), "--target", "WGS 84 / UTM zone 50N", "--offline"});
  EXPECT_EQ(noLever.exitCode, 6) << noLever.out << noLever.err;
  EXPECT_NE(noLever.err.find("The RTK parameter is empty, please set the parameter."), std::string::npos);
  EXPECT_FALSE(finalOutputs("nolever-out"));
  const ql_test::CommandResult given =
      georef("nolever-given", {"--set", container.string(), set(".las").string(), "--target", "WGS 84 / UTM zone 50N",
                               "--offline", "--lever", "0.08,-0.05,0.3"});
  EXPECT_EQ(given.exitCode, 0) << given.out << given.err;

  // A motor version that is no integer stops the alignment with the YAML
  // library's error: the failure's message with the reason, exit 4.
  ASSERT_TRUE(withStatus("badmotor", [](YAML::Node& node) { node["motor_version"] = "fast"; }));
  const ql_test::CommandResult thrown =
      georef("badmotor-out", {"--set", (*root_ / "badmotor.qldata").string(), set(".las").string(), "--target",
                              "WGS 84 / UTM zone 50N", "--offline"});
  EXPECT_EQ(thrown.exitCode, 4) << thrown.out << thrown.err;
  EXPECT_NE(thrown.err.find("Registration failed. Ensure that the data selected is correct. (yaml-cpp"), std::string::npos)
      << thrown.err;
  EXPECT_FALSE(finalOutputs("badmotor-out"));
  EXPECT_FALSE(partOutputs("badmotor-out"));
}

// A lever arm given with --lever replaces the recorded one: given as
// recorded it registers as well as the recorded one, and 100 mm off in x
// the error grows by what the survey's truth predicts for the
// registration's fit (tools/oracles/lever_effect.py). On this closed walk
// the fit takes much of a horizontal lever error out: +100 mm adds about
// 1.6 cm, -100 mm about 4.4 cm.
TEST_F(GeorefRun, TheLeverOverrideIsUsed) {
  const auto run = [](const std::string& out, const std::string& lever) {
    const ql_test::CommandResult r =
        georef(out, {"--set", set(".qldata").string(), set(".las").string(), "--target", "WGS 84 / UTM zone 50N",
                     "--offline", "--lever", lever, "--truth", set(".truth_geo.txt").string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return figure(r.out, "ate_unaligned_rmse_m");
  };
  const auto a = run("lever-good", "0.08,-0.05,0.3");
  ASSERT_TRUE(a);
  EXPECT_LT(*a, 0.005);
  std::printf("[ figures  ] lever as recorded: RMSE %.4f m\n", *a);

  // The truth's prediction for both deltas at once.
  const ql_test::CommandResult oracle =
      ql_test::runPython(ql_test::checkoutScript("tools/oracles/lever_effect.py"),
                         {set(".truth_geo.txt").string(), "0.08,-0.05,0.3", "0.1,0,0", "-0.1,0,0"});
  ASSERT_EQ(oracle.exitCode, 0) << oracle.out << oracle.err;
  const struct {
    const char* out;
    const char* lever;
    const char* delta;
    double least_increase;
  } cases[] = {
      {"lever-plus-x", "0.18,-0.05,0.3", "0.1,0,0", 0.01},
      {"lever-minus-x", "-0.02,-0.05,0.3", "-0.1,0,0", 0.03},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lever);
    const auto b = run(c.out, c.lever);
    const auto expected = figure(oracle.out, std::string(c.delta) + " icp");
    ASSERT_TRUE(b && expected) << oracle.out;
    EXPECT_GE(*b - *a, c.least_increase);
    EXPECT_GE(*b, 5 * *a);
    EXPECT_NEAR(*b, *expected, 0.002);
    std::printf("[ figures  ] lever %s: RMSE %.4f m (the truth predicts %.4f m)\n", c.lever, *b, *expected);
  }
}

// Bad runs: the message, the exit code and nothing under a final name.
TEST_F(GeorefRun, BadRunsLeaveNoOutputs) {
  fs::copy_file(set(".las"), *root_ / "input.laz", fs::copy_options::overwrite_existing);
  struct Case {
    const char* out;
    std::vector<std::string> args;
    int exit;
    const char* message;
  };
  const Case cases[] = {
      {"unknown", {"--set", set(".qldata").string(), set(".las").string(), "--target", "No such system", "--offline"}, 3, "The network connection has timed out, please check the network and try again."},
      {"laz", {"--set", set(".qldata").string(), (*root_ / "input.laz").string(), "--target", "WGS 84 / UTM zone 50N", "--offline"}, 4, "LAZ"},
      {"nocontainer", {"--set", (*root_ / "none.qldata").string(), set(".las").string(), "--target", "WGS 84 / UTM zone 50N", "--offline"}, 4, "no container"},
      {"usage", {"--set", set(".qldata").string(), set(".las").string(), "--lever", "2,0,0", "--target", "T"}, 64, "within -1 and 1 m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const ql_test::CommandResult r = georef(c.out, c.args);
    EXPECT_EQ(r.exitCode, c.exit) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (fs::exists(*root_ / c.out)) {
      EXPECT_FALSE(finalOutputs(c.out));
      EXPECT_FALSE(partOutputs(c.out));
    }
  }
}

}  // namespace georef_test
