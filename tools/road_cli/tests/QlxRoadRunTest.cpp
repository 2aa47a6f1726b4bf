// qlx_road as a user runs it: on the generator's designs against their
// closed-form truth, and on designs and command lines it must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ql_bendcalc_alg/BrokenChainSet.h"
#include "ql_test/DriverRun.h"
#include "ql_test/RunCommand.h"

namespace fs = std::filesystem;

namespace {

// Looks for the programs in QLX_BIN_DIR, or in the current directory when the variable is not set.
std::string bin(const std::string& program) {
  const char* dir = std::getenv("QLX_BIN_DIR");
  return (fs::path(dir ? dir : ".") / program).string();
}

// The process number keeps test programs running at the same time apart. Within one process the
// same name gives the same folder and empties it, so two live folders need different names.
fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("qlx_road_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

ql_test::DriverOutcome run(const std::vector<std::string>& args) {
  std::vector<std::string> argv{bin("qlx_road")};
  argv.insert(argv.end(), args.begin(), args.end());
  return ql_test::runDriver(argv, {});
}

// Leaves design.yaml, truth.csv and points.txt for the caller, who also removes the folder. EXPECT
// is used because ASSERT cannot stand in a function that returns a value.
fs::path generate(const std::string& preset) {
  const fs::path dir = scratch(preset);
  const auto r = ql_test::runDriver({bin("qlx_survey"), "road", "--out", dir.string(), "--preset", preset}, {});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return dir;
}

// "name: max X m, rms Y m (n)" of the driver's output.
double largest(const std::string& output, const std::string& name) {
  const std::regex re(name + ": max ([-0-9.e+]+)");
  std::smatch m;
  // A missing line gives NaN, and since no comparison with NaN holds, the caller's EXPECT_LT fails
  // instead of passing unnoticed.
  if (!std::regex_search(output, m, re)) return std::nan("");
  return std::stod(m[1]);
}

class RoadPresets : public ::testing::TestWithParam<const char*> {};

// The --max-error limit makes the driver itself fail on position, elevation, station and offset.
// The checks afterwards add tighter bounds and the bearing, which that limit does not cover.
TEST_P(RoadPresets, DeviationsFromTheClosedFormStayWithinTheirBounds) {
  const fs::path dir = generate(GetParam());
  const auto r = run({(dir / "design.yaml").string(), "--truth", (dir / "truth.csv").string(), "--max-error",
                      "0.005", "--points", (dir / "points.txt").string(), "--out", (dir / "table.csv").string()});
  std::cout << r.output;
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_LT(largest(r.output, "position deviation"), 0.005);
  EXPECT_LT(largest(r.output, "bearing deviation"), 1e-5);
  EXPECT_LT(largest(r.output, "elevation deviation"), 1e-6);
  EXPECT_LT(largest(r.output, "point station deviation"), 0.005);
  EXPECT_LT(largest(r.output, "point offset deviation"), 0.005);
  EXPECT_TRUE(fs::exists(dir / "table.csv"));
  // The table is written under a .part name first, so a leftover would mean it was never moved
  // into place.
  EXPECT_FALSE(fs::exists(dir / "table.csv.part"));
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Presets, RoadPresets, ::testing::Values("s-curve", "chains", "profile"),
                         [](const auto& info) {
                           std::string n = info.param;
                           // GoogleTest allows no dash in a parameter's name, so "s-curve" becomes
                           // "scurve".
                           n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                           return n;
                         });

// The chains preset: a short chain 300 → 340 and a long chain 610 → 510.
TEST(RoadChains, SecondPassStationsAreMarkedAndTheTableRunsForward) {
  const fs::path dir = generate("chains");
  const auto r = run({(dir / "design.yaml").string(), "--out", (dir / "table.csv").string()});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The same breaks as in the generated preset, entered by hand so that the driver's stations are
  // measured apart from its own run. They must be changed together with the preset.
  BrokenChainSet chains;
  chains.addChain({1, 300, 340});
  chains.addChain({2, 610, 510});
  std::ifstream in(dir / "table.csv");
  std::string line;
  std::getline(in, line);
  // Starts below zero so that the first row, at developed length 0, passes the strict comparison.
  double previous = -1;
  int marked = 0, rows = 0;
  while (std::getline(in, line)) {
    const std::string station = line.substr(0, line.find(','));
    // A leading zero marks a station of the second pass, such as 0520.000000. The plain start
    // 0.000000 also begins with a zero, which the check for the dot excludes.
    if (station.size() > 1 && station[0] == '0' && station[1] != '.') {
      ++marked;
      const double v = std::stod(station);
      EXPECT_TRUE(v >= 510 && v < 610) << station;
    }
    // The short chain skips 40 m, so station 610 lies at length 570, where the count drops back to
    // 510. Marked 520 is therefore at 580, while the first 520 is at 480; if the mark were lost,
    // the lengths would fall back and this check would fail.
    const double developed = chains.calculateLengthBetween2DKs(std::string("0.000000"), station);
    EXPECT_GT(developed, previous) << station;
    previous = developed;
    ++rows;
  }
  // Developed lengths 580 to 660 lie on the second pass (stations 520 to
  // 600) at the default step of 20 m.
  EXPECT_EQ(marked, 5);
  EXPECT_GT(rows, 90);
  fs::remove_all(dir);
}

// The vertex figures of the s-curve against a python computation of the
// layout formulas from the design file.
TEST(RoadVertices, PrintedFiguresEqualThePythonFormulas) {
  const fs::path dir = generate("s-curve");
  const auto r = run({(dir / "design.yaml").string()});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // script reads it. Only standard output is stored, without messages from the error stream.
  std::ofstream(dir / "printed.txt") << r.standard_output;
  const char* tests = std::getenv("QL_ROAD_TESTS_DIR");
  const auto check = ql_test::runPython(fs::path(tests ? tests : ".") / "vertex_formulas.py",
                                        {(dir / "design.yaml").string(), (dir / "printed.txt").string()});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  std::cout << check.out;
  fs::remove_all(dir);
}

TEST(RoadBadInput, RefusedDesignsAndCommandLines) {
  const fs::path dir = scratch("bad");
  // Writes a design into the scratch folder and returns its path, so it can stand directly inside
  // the case table.
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  };
  // A valid design without grade points. Cases below append a "vertical" list to it, so that
  // nothing before that list can be the reason for the refusal.
  const std::string good =
      "horizontal:\n"
      "  - {x: 0, y: 0, type: 0, station: 0}\n"
      "  - {x: 100, y: 0, radius: 50, type: 1}\n"
      "  - {x: 100, y: 100, type: 2}\n";
  struct Case {
    std::string design;
    std::string message;
  };
  const Case cases[] = {
      {(dir / "missing.yaml").string(), "cannot read the design file"},
      {write("list.yaml", "- 1\n- 2\n"), "holds no design"},
      {write("nox.yaml",
             "horizontal:\n  - {y: 0, type: 0, station: 0}\n  - {x: 1, y: 1, type: 1}\n"
             "  - {x: 2, y: 0, type: 2}\n"),
       "horizontal point 1: no \"x\""},
      {write("type1.yaml",
             "horizontal:\n  - {x: 0, y: 0, type: 1, station: 0}\n  - {x: 100, y: 0, radius: 50, "
             "type: 1}\n  - {x: 100, y: 100, type: 2}\n"),
       "horizontal point 1: the first point must be a start point"},
      {write("abc.yaml", good + "vertical:\n  - {station: \"0\", elevation: 1, type: 0}\n"
                                "  - {station: \"abc\", elevation: 2, radius: 100, type: 1}\n"),
       "vertical point 2: the station \"abc\" is not a number"},
  };
  for (const Case& c : cases) {
    const fs::path table = dir / "table.csv";
    const auto r = run({c.design, "--out", table.string()});
    EXPECT_EQ(r.exit_code, 1) << c.design << "\n"
                              << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // The alignment is built before the table, so a refused design must leave no output file.
    EXPECT_FALSE(fs::exists(table)) << c.design;
  }
  // The design is valid here, which leaves the unknown option as the cause of exit code 64.
  const auto unknown = run({write("good.yaml", good), "--frobnicate"});
  EXPECT_EQ(unknown.exit_code, 64);
  EXPECT_NE(unknown.output.find("usage: qlx_road"), std::string::npos);
  EXPECT_NE(unknown.output.find("unknown option --frobnicate"), std::string::npos);

  const fs::path road = generate("profile");
  // A limit of 1e-9 m is meant to be exceeded: the run must end with 2 and still print its
  // deviations before the complaint.
  const auto strict = run({(road / "design.yaml").string(), "--truth", (road / "truth.csv").string(),
                           "--max-error", "1e-9"});
  EXPECT_EQ(strict.exit_code, 2) << strict.output;
  EXPECT_NE(strict.output.find("position deviation: max"), std::string::npos);
  EXPECT_NE(strict.output.find("deviations above 1e-09 m"), std::string::npos) << strict.output;
  fs::remove_all(dir);
  fs::remove_all(road);
}

}  // namespace
