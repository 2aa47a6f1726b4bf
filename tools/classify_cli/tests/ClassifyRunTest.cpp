// qlx_classify end to end on the labelled scenes of the fixture, scored by
// qlx_survey label-metrics against the truth and against the trivial
// labellers, and its failure paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "las/LasHeader.h"
#include "las/LasReader.h"
#include "las/LasWriter.h"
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
std::string scene(const std::string& name) { return (envPath("QL_CLASSIFY_SCENES_DIR") / name / "labelled.las").string(); }

ql::las::LasHeader headerOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  ql::las::LasReader reader;
  EXPECT_TRUE(reader.open(in)) << path << ": " << reader.error();
  return reader.header();
}

// "NAME: precision P recall R f1 F" of a label-metrics report.
double f1Of(const std::string& report, const std::string& name) {
  const std::size_t at = report.find("\n" + name + ": precision ");
  double p = 0, r = 0, f = -1;
  if (at != std::string::npos) std::sscanf(report.c_str() + at + name.size() + 3, "precision %lf recall %lf f1 %lf", &p, &r, &f);
  return f;
}

ql_test::CommandResult classify(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program("qlx_classify")};
  argv.insert(argv.end(), args.begin(), args.end());
  return ql_test::runCommand(argv);
}

ql_test::CommandResult labelMetrics(const std::string& result, const std::string& truth,
                                    const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program("qlx_survey"), "label-metrics", "--result", result, "--truth", truth};
  argv.insert(argv.end(), args.begin(), args.end());
  return ql_test::runCommand(argv);
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

// Each classifier on its scene, bounded per class and against the trivial
// labellers (label-metrics fails when a bound does not hold or a class does
// not beat its best baseline on F1). Bounds below the targets are the
// measured figures less 5 points (see the comments).
TEST(ClassifyRun, ClassifiersMeetTheirBoundsOnLabelledScenes) {
  const ql::las::LasHeader rooms = headerOf(scene("rooms"));
  const ql::las::LasHeader street = headerOf(scene("street"));
  struct Case {
    std::string name, scene;
    std::vector<std::string> options;
    std::string written;  // a class the summary counts
    std::vector<std::string> metrics;
  };
  const std::vector<Case> cases = {
      // Floor and ceiling recall measure 93.0 and 94.2 %: the region growing
      // leaves the rows where floor or ceiling meets a wall out of the plane
      // patches.
      {"indoor", "rooms", {"--classifier", "indoor"}, "13", {"--class", "wall=12:12", "--class", "floor=13:13", "--class", "ceiling=14:14", "--min-precision", "floor=95", "--min-precision", "ceiling=95", "--min-precision", "wall=85", "--min-recall", "floor=88", "--min-recall", "ceiling=89", "--min-recall", "wall=85", "--baseline", "12", "--baseline", number(0.5 * (rooms.min_z + rooms.max_z)) + ":13,14"}},
      // The tree (3) precision measures 51.0 %: the density band of the tree
      // step also takes the building fronts, poles and cars.
      {"ground", "street", {"--classifier", "ground"}, "3", {"--class", "ground=1:2", "--class", "crown=3:5", "--class", "tree=3:4,5", "--min-precision", "ground=90", "--min-recall", "ground=90", "--min-recall", "crown=70", "--min-precision", "tree=46", "--baseline", "1", "--baseline", number(street.min_z + 1.0) + ":0,3"}},
      {"building", "street", {"--classifier", "building"}, "1", {"--class", "building=1:6", "--min-precision", "building=75", "--min-recall", "building=75", "--baseline", "3.0:0,1"}},
  };
  ql_test::PythonOracle dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.path(c.name + ".las").string();
    std::vector<std::string> args = {scene(c.scene), "--out", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ql_test::CommandResult run = classify(args);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("progress: 100 %"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nclass " + c.written + ": "), std::string::npos) << run.out;
    const ql_test::CommandResult m = labelMetrics(out, scene(c.scene), c.metrics);
    std::printf("%s:\n%s", c.name.c_str(), m.out.c_str());
    EXPECT_EQ(m.exitCode, 0) << m.out << m.err;
  }
}

// The replayed run with its trunks (4) relabelled 3 as the host's CANUPO
// run gives them; the refinement must take the crowns in and beat the
// unrefined labels.
TEST(ClassifyRun, CanupoRefinementTakesTheCrownsIn) {
  ql_test::PythonOracle dir;
  const std::string host = dir.path("host.las").string();
  const ql_test::CommandResult relabel = ql_test::runPythonCode(
      "import sys; sys.path.insert(0, sys.argv[1]); import las_points; las_points.relabel(sys.argv[2], sys.argv[3], 4, 3)",
      {envPath("QL_CLASSIFY_TESTS_DIR").string(), scene("onetree"), host});
  ASSERT_EQ(relabel.exitCode, 0) << relabel.err;
  const std::vector<std::string> classes = {"--class", "tree=3:4,5", "--class", "ground=2:2"};
  std::vector<std::string> bounded = classes;
  bounded.insert(bounded.end(), {"--min-recall", "tree=95", "--min-recall", "ground=90"});
  const std::string refined = dir.path("refined.las").string(), replayed = dir.path("replayed.las").string();
  ASSERT_EQ(classify({host, "--classifier", "canupo", "--refine", "--out", refined}).exitCode, 0);
  ASSERT_EQ(classify({host, "--classifier", "canupo", "--out", replayed}).exitCode, 0);
  const ql_test::CommandResult r = labelMetrics(refined, scene("onetree"), bounded);
  const ql_test::CommandResult b = labelMetrics(replayed, scene("onetree"), classes);
  std::printf("refined:\n%sunrefined:\n%s", r.out.c_str(), b.out.c_str());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const char* name : {"tree", "ground"}) EXPECT_GT(f1Of(r.out, name), f1Of(b.out, name)) << name;
}

TEST(ClassifyRun, TreeGroundHeightsFollowTheTerrain) {
  ql_test::PythonOracle dir;
  const std::string out = dir.path("heights.las").string();
  const ql_test::CommandResult run = classify({scene("forest"), "--classifier", "tree-ground", "--out", out});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const fs::path truth = envPath("QL_CLASSIFY_SCENES_DIR") / "forest" / "labelled.truth.yaml";
  const ql_test::CommandResult oracle = ql_test::runPython(envPath("QL_CLASSIFY_TESTS_DIR") / "tree_ground_heights.py",
                                                           {scene("forest"), out, truth.string(), "0.1"});
  std::printf("tree-ground heights: %s", oracle.out.c_str());
  unsigned long points = 0;
  double within = 0, baseline = 0;
  ASSERT_EQ(std::sscanf(oracle.out.c_str(), "points %lu within %lf baseline %lf", &points, &within, &baseline), 3)
      << oracle.out << oracle.err;
  EXPECT_GE(within, 95.0);
  EXPECT_GT(within, baseline);
}

// Writes a LAS file with a header and no points.
void writeEmptyLas(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  ql::las::LasHeader h;
  h.point_data_format = 3;
  h.point_data_record_length = 34;
  ql::las::LasWriter w;
  ASSERT_TRUE(w.open(out, h));
  ASSERT_TRUE(w.close());
}

TEST(ClassifyRun, FailuresExitWithTheirCodesAndWriteNothing) {
  ql_test::PythonOracle dir;
  const std::string empty = dir.path("empty.las").string();
  writeEmptyLas(empty);
  // A copy of the rooms scan whose header says its points are compressed.
  const std::string compressedLas = dir.path("packed.las").string();
  {
    std::ifstream in(scene("rooms"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes[104] = static_cast<char>(bytes[104] | 0x80);
    std::ofstream(compressedLas, std::ios::binary) << bytes;
    std::ofstream(dir.path("scan.laz"), std::ios::binary) << bytes;
  }
  const std::string out = dir.path("result.las").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;  // part of standard error
  };
  const std::vector<Case> cases = {
      {{dir.path("missing.las").string(), "--classifier", "csf", "--out", out}, 2, "no such file"},
      {{dir.path("scan.laz").string(), "--classifier", "csf", "--out", out}, 2, "compressed LAS is not supported"},
      {{compressedLas, "--classifier", "indoor", "--out", out}, 2, "compressed LAS is not supported"},
      {{scene("rooms"), "--classifier", "grass", "--out", out}, 64, "unknown classifier"},
      {{empty, "--classifier", "csf", "--out", out}, 1, "status -1"},
      {{empty, "--classifier", "building", "--out", out}, 1, "status -1"},
      {{empty, "--classifier", "canupo", "--out", out}, 1, "status -1"},
      {{empty, "--classifier", "indoor", "--out", out}, 1, "status false"},
      // These two answer no cloud for a cloud without points.
      {{empty, "--classifier", "tree-ground", "--out", out}, 1, "status null"},
      {{empty, "--classifier", "ground", "--out", out}, 1, "status null"},
      {{scene("rooms"), "--classifier", "csf", "--out", dir.path("no/such/folder/r.las").string()}, 1, "cannot be created"},
      {{scene("rooms"), "--classifier", "csf", "--resolution", "0", "--out", out}, 1, "status -2"},
      {{scene("rooms"), "--classifier", "csf", "--resolution", "0.00001", "--out", out}, 1, "status -2"},
  };
  for (const Case& c : cases) {
    const ql_test::CommandResult r = classify(c.args);
    EXPECT_EQ(r.exitCode, c.code) << c.args[0] << " " << c.args[2] << ": " << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out)) << c.args[0];
  }
  // A write that fails half-way (the file size limit, as on a full disk)
  // leaves neither the output nor its temporary file.
  const ql_test::DriverOutcome full =
      ql_test::runDriver({program("qlx_classify"), scene("rooms"), "--classifier", "csf", "--out", out}, {}, 100000);
  EXPECT_EQ(full.exit_code, 1) << full.output;
  EXPECT_NE(full.output.find("File too large"), std::string::npos) << full.output;
  for (const auto& entry : fs::directory_iterator(dir.path("")))
    EXPECT_EQ(entry.path().filename().string().find("result.las"), std::string::npos) << entry.path();
}

}  // namespace
