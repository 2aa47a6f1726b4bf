// qlx_scene end to end: the removal on a geo-referenced street map with
// moving objects (scored by qlx_survey removal-metrics), its cancel and bad
// inputs, and the forestry chain on the labelled forest against its truth.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ql_test/DriverRun.h"
#include "ql_test/PythonOracle.h"
#include "ql_test/RunCommand.h"

namespace {

namespace fs = std::filesystem;

fs::path envPath(const char* name) {
  const char* v = std::getenv(name);
  return v ? fs::path(v) : fs::path();
}
std::string program(const char* name) { return (envPath("QLX_BIN_DIR") / name).string(); }
fs::path scenes() { return envPath("QL_CLASSIFY_SCENES_DIR"); }
const fs::path kMovingSet = fs::path("moving") / "set1";

ql_test::CommandResult scene(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program("qlx_scene")};
  argv.insert(argv.end(), args.begin(), args.end());
  return ql_test::runCommand(argv);
}

std::map<std::string, double> keyValues(const std::string& text) {
  std::map<std::string, double> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) values[line.substr(0, colon)] = std::atof(line.c_str() + colon + 2);
  }
  return values;
}

struct Removal {
  double movingInDynamic = 0, staticInStatic = 0, secondsPerMillion = 0;
};

// The removal at the driver's default setting.
Removal removal(const fs::path& set) {
  ql_test::PythonOracle dir;
  const ql_test::CommandResult r = scene({"removert", "--map", (set / "set1.las").string(), "--poses",
                                          (set / "set1.poses.txt").string(), "--out", dir.path("out").string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto summary = keyValues(r.out);
  const ql_test::CommandResult m = ql_test::runCommand(
      {program("qlx_survey"), "removal-metrics", "--truth", (set / "set1.las").string(), "--static",
       dir.path("out/static.las").string(), "--dynamic", dir.path("out/dynamic.las").string()});
  EXPECT_EQ(m.exitCode, 0) << m.err;
  auto metrics = keyValues(m.out);
  const ql_test::CommandResult same = ql_test::runPython(
      envPath("QL_SCENE_TESTS_DIR") / "attributes_check.py",
      {(set / "set1.las").string(), dir.path("out/static.las").string(), dir.path("out/dynamic.las").string(),
       envPath("QL_CLASSIFY_TESTS_DIR").string()});
  unsigned long points = 0, kept = 1;
  EXPECT_EQ(std::sscanf(same.out.c_str(), "points %lu same %lu", &points, &kept), 2) << same.out << same.err;
  EXPECT_EQ(points, static_cast<unsigned long>(summary.at("map")));
  EXPECT_EQ(kept, points) << "GPS times, intensities and colours as in the map";
  std::printf("%s:\n%s", set.parent_path().filename().c_str(), m.out.c_str());
  EXPECT_EQ(summary.at("static") + summary.at("dynamic"), summary.at("map"));
  // Paired by position at 1 mm: the outputs are in global coordinates.
  EXPECT_EQ(metrics["lost"], 0.0);
  EXPECT_EQ(metrics["invented"], 0.0);
  return {metrics["moving_in_dynamic_percent"], metrics["static_in_static_percent"],
          summary.at("seconds") / summary.at("map") * 1e6};
}

// On maps of 1500 returns a frame the driver's default (1 degree pixels)
// finds 93.0 % (rooms) and 95.7 % (street) of the moving points and keeps
// 99.8 % and 99.4 % of the static ones. The geo-referenced rooms (offsets
// near 500000, 4000000, 100, with time shifts of their own) split as the
// rooms in their own frame.
TEST(SceneRun, RemovalSplitsMovingFromStaticAndKeepsGlobalCoordinates) {
  const Removal rooms = removal(scenes() / "moving-own" / "set1");
  const Removal geo = removal(scenes() / "moving-geo" / "set1");
  const Removal street = removal(scenes() / kMovingSet);
  std::printf("seconds per million points: rooms %.1f, geo rooms %.1f, street %.1f\n", rooms.secondsPerMillion,
              geo.secondsPerMillion, street.secondsPerMillion);
  EXPECT_GE(rooms.movingInDynamic, 90.0);
  EXPECT_GE(rooms.staticInStatic, 98.0);
  EXPECT_GE(street.movingInDynamic, 90.0);
  EXPECT_GE(street.staticInStatic, 98.0);
  EXPECT_NEAR(geo.movingInDynamic, rooms.movingInDynamic, 0.5);
  EXPECT_NEAR(geo.staticInStatic, rooms.staticInStatic, 0.5);
}

// The region run hands the removal only the scans of the frames that the
// region's points come from. Regions cut around a moving object's whole
// path (every class in the box around it, 0.3 m wider) touch the frames
// that see that stretch of pavement: all 201 for the cart's, whose ground
// every scan sees, 118 for the person's, farther off. The third region is
// the moving points of 8 to 12 s only, 28 frames within 4 s of each other,
// so a point there has at most 27 other scans to be seen through by.
TEST(SceneRun, RegionRemovalStaysInTheRegionsFrames) {
  const fs::path set = scenes() / kMovingSet;
  const std::string map = (set / "set1.las").string(), poses = (set / "set1.poses.txt").string();
  const std::string helpers = envPath("QL_CLASSIFY_TESTS_DIR").string();
  const fs::path script = envPath("QL_SCENE_TESTS_DIR") / "region_check.py";
  struct Case {
    std::vector<std::string> region;  // how region_check.py cuts it and scores it
    unsigned long frames;             // frames the region touches
    double found;                     // least share (%) of the object's points found
  };
  const std::vector<Case> cases = {
      // Measured 95.7 % of 511.
      {{"path", "0"}, 201, 90.0},
      // Measured 94.2 % of 69.
      {{"path", "1"}, 118, 90.0},
      // Measured 85.2 % of 61: few scans, all close in time.
      {{"slice", "8", "12"}, 28, 80.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region[0] + " " + c.region[1]);
    ql_test::PythonOracle dir;
    const std::string region = dir.path("region.las").string();
    std::vector<std::string> cut = {c.region[0], map, region};
    cut.insert(cut.end(), c.region.begin() + 1, c.region.end());
    cut.push_back(helpers);
    const ql_test::CommandResult made = ql_test::runPython(script, cut);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const ql_test::CommandResult r =
        scene({"removert", "--map", map, "--poses", poses, "--out", dir.path("out").string(), "--region", region});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> score = {"score", c.region[0], map, region, poses, dir.path("out/dynamic.las").string()};
    score.insert(score.end(), c.region.begin() + 1, c.region.end());
    score.push_back(helpers);
    const ql_test::CommandResult scored = ql_test::runPython(script, score);
    std::printf("region %s: %s", c.region[0].c_str(), scored.out.c_str());
    unsigned long frames = 0, object = 0, outside = 1;
    double found = 0;
    ASSERT_EQ(std::sscanf(scored.out.c_str(), "frames %lu object %lu found %lf outside %lu", &frames, &object, &found,
                          &outside),
              4)
        << scored.out << scored.err;
    EXPECT_EQ(frames, c.frames);
    EXPECT_GT(object, 50u);
    EXPECT_GE(found, c.found);
    EXPECT_EQ(outside, 0u) << "dynamic points of frames the region does not touch";
  }
}

TEST(SceneRun, InterruptCancelsTheRemovalAndWritesNothing) {
  ql_test::PythonOracle dir;
  const fs::path set = scenes() / kMovingSet;
  const ql_test::DriverOutcome run = ql_test::runDriver(
      {program("qlx_scene"), "removert", "--map", (set / "set1.las").string(), "--poses",
       (set / "set1.poses.txt").string(), "--out", dir.path("out").string()},
      {ql_test::Interrupt{-1, "progress: 10 % removing", ""}});
  EXPECT_EQ(run.exit_code, 3) << run.output;
  EXPECT_NE(run.output.find("code: -3 (cancelled or no result)"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(dir.path("out")));
}

TEST(SceneRun, BadInputsExitWithTheirCodesAndMeanings) {
  ql_test::PythonOracle dir;
  const fs::path set = scenes() / kMovingSet;
  const std::string map = (set / "set1.las").string(), poses = (set / "set1.poses.txt").string();
  std::ofstream(dir.path("six.txt")) << "0 1 2 3 4 5\n0.1 1 2 3 4 5\n";
  // The rooms scan as LAS point format 2: colours but no GPS times.
  const ql_test::CommandResult timeless = ql_test::runPythonCode(
      "import struct, sys\n"
      "d = bytearray(open(sys.argv[1], 'rb').read())\n"
      "off, n = struct.unpack_from('<I', d, 96)[0], struct.unpack_from('<I', d, 107)[0]\n"
      "rl = struct.unpack_from('<H', d, 105)[0]\n"
      "recs = b''.join(bytes(d[off + i * rl: off + i * rl + 20]) + bytes(d[off + i * rl + 28: off + i * rl + 34]) "
      "for i in range(n))\n"
      "d[104] = 2\nstruct.pack_into('<H', d, 105, 26)\n"
      "open(sys.argv[2], 'wb').write(bytes(d[:off]) + recs)\n",
      {(scenes() / "rooms" / "labelled.las").string(), dir.path("timeless.las").string()});
  ASSERT_EQ(timeless.exitCode, 0) << timeless.err;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string text;  // part of standard output and standard error
  };
  const std::vector<Case> cases = {
      {{"removert", "--map", map, "--poses", dir.path("six.txt").string(), "--out", dir.path("o").string()}, 1, "code: -1 (invalid input)"},
      {{"removert", "--map", dir.path("timeless.las").string(), "--poses", poses, "--out", dir.path("o").string()}, 1, "code: -2 (missing field or not enough memory)"},
      {{"removert", "--map", dir.path("none.las").string(), "--poses", poses, "--out", dir.path("o").string()}, 2, "no such file"},
      {{"forest", "--cloud", dir.path("none.las").string(), "--out", dir.path("o").string()}, 2, "no such file"},
      {{"sweep", "--map", map}, 64, "unknown command"},
  };
  for (const Case& c : cases) {
    const ql_test::CommandResult r = scene(c.args);
    EXPECT_EQ(r.exitCode, c.code) << c.args[0] << ": " << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(dir.path("o")));
  }
}

// The filter against a numpy selection, for a map stored without offsets
// (the rooms in their own frame, rewritten with zero offsets) and a
// geo-referenced one (offsets near 500000, 4000000), whose time fields also
// carry shifts of their own.
TEST(SceneRun, DistanceFilterKeepsTheNumpySelection) {
  ql_test::PythonOracle dir;
  const std::string helpers = envPath("QL_CLASSIFY_TESTS_DIR").string();
  const fs::path own = scenes() / "moving-own" / "set1";
  const ql_test::CommandResult unshift = ql_test::runPythonCode(
      "import sys; sys.path.insert(0, sys.argv[1]); import las_points as l\n"
      "l.unshift(sys.argv[2], sys.argv[3]); l.unshift(sys.argv[4], sys.argv[5])\n",
      {helpers, (own / "set1.las").string(), dir.path("map0.las").string(), (own / "set1.trajectory.las").string(),
       dir.path("trajectory0.las").string()});
  ASSERT_EQ(unshift.exitCode, 0) << unshift.err;
  const fs::path geo = scenes() / kMovingSet;
  struct Case {
    std::string map, trajectory, min, max;
    bool negative;
  };
  const std::vector<Case> cases = {
      {dir.path("map0.las").string(), dir.path("trajectory0.las").string(), "1", "4", false},
      {dir.path("map0.las").string(), dir.path("trajectory0.las").string(), "1", "4", true},
      {(geo / "set1.las").string(), (geo / "set1.trajectory.las").string(), "2", "8", false},
      {(geo / "set1.las").string(), (geo / "set1.trajectory.las").string(), "2", "8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map + (c.negative ? " negative" : ""));
    const std::string out = dir.path("kept.las").string();
    std::vector<std::string> args = {"distance-filter", "--map", c.map, "--trajectory", c.trajectory,
                                     "--min", c.min, "--max", c.max, "--out", out};
    if (c.negative) args.push_back("--negative");
    const ql_test::CommandResult r = scene(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const ql_test::CommandResult check =
        ql_test::runPython(envPath("QL_SCENE_TESTS_DIR") / "distance_check.py",
                           {c.map, c.trajectory, out, c.min, c.max, c.negative ? "1" : "0", helpers});
    std::printf("kept %.0f: %s", keyValues(r.out)["kept"], check.out.c_str());
    unsigned long expected = 0, got = 0, missing = 1, extra = 1;
    ASSERT_EQ(std::sscanf(check.out.c_str(), "expected %lu got %lu missing %lu extra %lu", &expected, &got, &missing,
                          &extra),
              4)
        << check.out << check.err;
    EXPECT_GT(expected, 1000u);
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(extra, 0u);
  }
}

TEST(SceneRun, ForestTreesMatchTheTruth) {
  ql_test::PythonOracle dir;
  const fs::path forest = scenes() / "forest";
  const ql_test::CommandResult r =
      scene({"forest", "--cloud", (forest / "labelled.las").string(), "--out", dir.path("out").string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("segment: 0 (done)"), std::string::npos) << r.out;
  const ql_test::CommandResult check = ql_test::runPython(
      envPath("QL_SCENE_TESTS_DIR") / "forest_check.py",
      {(forest / "labelled.las").string(), dir.path("out").string(), (forest / "labelled.truth.yaml").string(),
       envPath("QL_CLASSIFY_TESTS_DIR").string()});
  std::printf("%sforest: %s", r.out.c_str(), check.out.c_str());
  int trees = 0, truth = 0;
  double meanError = 0, atHeight = 0, worstTree = 0;
  ASSERT_EQ(std::sscanf(check.out.c_str(), "trees %d truth %d mean_error %lf at_height %lf worst_tree %lf", &trees,
                        &truth, &meanError, &atHeight, &worstTree),
            5)
      << check.out << check.err;
  EXPECT_EQ(trees, truth);
  EXPECT_LE(meanError, 0.2);
  EXPECT_EQ(atHeight, 100.0);
  EXPECT_GE(worstTree, 90.0);
  EXPECT_TRUE(fs::exists(dir.path("out/rest.las")));
}

}  // namespace
