// qlx_georef: its command line, and runs of the built driver on a generated
// survey (a minute of an M2 walk in its own frame, with RTK rows and a
// recorded lever arm), offline through the built EPSG database.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <unistd.h>
#include <string>
#include <vector>

#include "georef_cli/GeorefCli.h"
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

  const ql_test::CommandResult again =
      georef("again", {"--set", (*root_ / "utm" / "rooms1.registration.qldata").string(),
                       (*root_ / "utm" / "rooms1.registration.las").string(), "--target", "WGS 84 / UTM zone 50N",
                       "--offline"});
  EXPECT_EQ(again.exitCode, 5) << again.out << again.err;
  EXPECT_NE(again.err.find("The point cloud data has been registered already."), std::string::npos) << again.err;
  EXPECT_FALSE(fs::exists(*root_ / "again" / "rooms1.registration.registration.las"));
}

// A lever arm 100 mm off the recorded one in x is used: the error grows
// well beyond the recorded lever's (about 1.6 cm against 0.1 cm on this
// minute of the rooms walk).
TEST_F(GeorefRun, TheLeverOverrideIsUsed) {
  const ql_test::CommandResult good =
      georef("lever-good", {"--set", set(".qldata").string(), set(".las").string(), "--target",
                            "WGS 84 / UTM zone 50N", "--offline", "--lever", "0.08,-0.05,0.3", "--truth",
                            set(".truth_geo.txt").string()});
  const ql_test::CommandResult off =
      georef("lever-off", {"--set", set(".qldata").string(), set(".las").string(), "--target",
                           "WGS 84 / UTM zone 50N", "--offline", "--lever", "0.18,-0.05,0.3", "--truth",
                           set(".truth_geo.txt").string()});
  ASSERT_EQ(good.exitCode, 0) << good.out << good.err;
  ASSERT_EQ(off.exitCode, 0) << off.out << off.err;
  const auto a = figure(good.out, "ate_unaligned_rmse_m"), b = figure(off.out, "ate_unaligned_rmse_m");
  ASSERT_TRUE(a && b);
  EXPECT_GE(*b - *a, 0.01);
  EXPECT_GE(*b, 5 * *a);
  std::printf("[ figures  ] lever as recorded: RMSE %.4f m; 100 mm off in x: %.4f m\n", *a, *b);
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
