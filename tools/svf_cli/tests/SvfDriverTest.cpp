// qlx_svf as a user runs it: generated clouds and meshes in, PLY files with
// the illuminance out, checked against numpy's depth buffer and ray cast;
// and its errors.
#include "ql_test/DriverRun.h"
#include "ql_test/PythonOracle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

namespace {

// An unset variable yields an empty string, because building a std::string from the null that
// getenv returns would be undefined.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
std::string binDir() { return env("QLX_BIN_DIR"); }
std::string driver() { return binDir() + "/qlx_svf"; }
std::string oracleModule() { return env("QL_SVF_TESTS_DIR") + "/svf_oracle.py"; }

// Puts the driver's path in front of `args`, so a test lists only what follows the program name;
// an empty list runs the driver bare.
ql_test::DriverOutcome run(const std::vector<std::string>& args) {
  std::vector<std::string> all{driver()};
  all.insert(all.end(), args.begin(), args.end());
  return ql_test::runDriver(all, {});
}

// Runs a script with the oracle module importable.
int runOracle(ql_test::PythonOracle& oracle, const std::string& body) {
  // A test may call this twice with one oracle, and without overwrite_existing the second copy
  // would fail on the file already there.
  fs::copy_file(oracleModule(), oracle.path("svf_oracle.py"), fs::copy_options::overwrite_existing);
  return oracle.run("import sys\nimport numpy as np\nfrom svf_oracle import *\n" + body);
}

TEST(SvfDriver, SphereCloudAndBowlMeshAgreeWithNumpy) {
  ASSERT_FALSE(binDir().empty()) << "QLX_BIN_DIR is not set (run through CTest)";
  ql_test::PythonOracle oracle;
  // The bowl's arguments fix the counts checked below: 16 * 32 + 1 = 513 points and 32 + 15 * 32 *
  // 2 = 992 faces.
  ASSERT_EQ(runOracle(oracle, "write_sphere_ply('sphere.ply', 200000)\nwrite_bowl_ply('bowl.ply', 16, 32)\n"), 0)
      << oracle.log();
  const fs::path out = oracle.path("out");
  // Both inputs go through one run, each giving its own `<stem>_SVF.ply`. The ray count must stay
  // equal to the one passed to partition() in the script below, or the two sides would sample
  // different directions.
  const auto r = run({"--out", out.string(), oracle.path("sphere.ply").string(), oracle.path("bowl.ply").string(), "-SVF",
                      "-N_RAYS", "128"});
  std::cout << r.output;
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.standard_output.find("[SVF]"), std::string::npos);
  EXPECT_NE(r.standard_output.find("sphere_SVF: 200000 points, illuminance min"), std::string::npos);
  EXPECT_NE(r.standard_output.find("bowl_SVF: 513 points"), std::string::npos);
  ASSERT_TRUE(fs::exists(out / "sphere_SVF.ply"));
  ASSERT_TRUE(fs::exists(out / "bowl_SVF.ply"));
  // A successful run must leave no `.part` file beside its result.
  EXPECT_FALSE(fs::exists(out / "sphere_SVF.ply.part"));
  // The references are computed at the points read back from the results, so values pair up by
  // index whatever order the driver wrote. Exit code 3 means the mesh lost its faces, 1 that a
  // mean difference reached its limit (0.01 sphere, 0.05 bowl); the largest bowl difference is
  // only printed.
  const int code = runOracle(oracle, R"PY(
rays = partition(128)
pts, lum, faces = read_ply("out/sphere_SVF.ply")
ref = depth_buffer_values(pts, rays, 1024)
mad = np.abs(ref - lum).mean()
print("sphere: mean %.4f (numpy %.4f), mean absolute difference %.5f" % (lum.mean(), ref.mean(), mad))
bp, bl, bf = read_ply("out/bowl_SVF.ply")
if bf is None or len(bf) != 992:
    print("bowl faces lost"); sys.exit(3)
bref = raycast_values(bp, bf, rays)
bd = np.abs(bref - bl)
print("bowl: mean %.4f (numpy %.4f), mean absolute difference %.4f, largest %.4f" % (bl.mean(), bref.mean(), bd.mean(), bd.max()))
sys.exit(0 if mad < 0.01 and bd.mean() < 0.05 else 1)
)PY");
  std::cout << oracle.log();
  EXPECT_EQ(code, 0) << oracle.log();
}

TEST(SvfDriver, LasMapOfASurveyResultsDataSet) {
  ql_test::PythonOracle oracle;
  const fs::path data = oracle.path("results");
  const auto survey = ql_test::runDriver({binDir() + "/qlx_survey", "results", "--out", data.string(), "--points", "300"}, {});
  ASSERT_EQ(survey.exit_code, 0) << survey.output;
  fs::path las;
  // Keeps the largest .las file; on equal sizes the first one found stays. The empty() test comes
  // first because file_size throws on an empty path.
  for (const auto& entry : fs::recursive_directory_iterator(data))
    if (entry.path().extension() == ".las" && (las.empty() || fs::file_size(entry.path()) > fs::file_size(las)))
      las = entry.path();
  ASSERT_FALSE(las.empty()) << "no LAS map in the data set";
  // The time is only printed, so a slow machine can't fail the test; it covers the whole process,
  // start-up included.
  const auto start = std::chrono::steady_clock::now();
  const auto r = run({"--out", oracle.path("out").string(), las.string(), "-SVF", "-N_RAYS", "64", "-RESOLUTION", "512"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << r.output << "LAS map " << las.filename().string() << ": " << seconds << " s\n";
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const fs::path result = oracle.path("out") / (las.stem().string() + "_SVF.ply");
  ASSERT_TRUE(fs::exists(result));
  // There is no numpy reference here, only a plausibility check: at least one point, all values
  // within 0 .. 1 and not all zero. A NaN fails too, since comparisons with it are false. The file
  // name is spliced in between two raw strings.
  const int code = runOracle(oracle, R"PY(
pts, lum, faces = read_ply(sys.argv[1] if len(sys.argv) > 1 else "out/)PY" +
                                         result.filename().string() + R"PY(")
print("LAS map: %d points, illuminance %.3f .. %.3f, x %.1f .. %.1f" % (len(pts), lum.min(), lum.max(), pts[:, 0].min(), pts[:, 0].max()))
sys.exit(0 if len(pts) > 0 and 0 <= lum.min() and lum.max() <= 1 and lum.max() > 0 else 1)
)PY");
  std::cout << oracle.log();
  EXPECT_EQ(code, 0) << oracle.log();
}

TEST(SvfDriver, ErrorsGiveAMessageAndTheirExitCode) {
  ql_test::PythonOracle oracle;
  ASSERT_EQ(runOracle(oracle, "write_sphere_ply('small.ply', 500)\n"), 0) << oracle.log();
  // The folder has to exist and be empty, so that the case is about a missing plug-in and not a
  // missing folder.
  fs::create_directories(oracle.path("empty-plugins"));
  const std::string small = oracle.path("small.ply").string();
  const std::string out = oracle.path("out").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // In the table below, 64 goes with a command line that names no valid job (no arguments,
    // unknown command), and 1 with a bad input, plug-in folder or parameter value.
    int exitCode;
    // Matched as a substring, so the surrounding wording may change freely.
    std::string message;
  };
  const Case cases[] = {
      {"missing input", {"--out", out, oracle.path("missing.ply").string(), "-SVF"}, 1, "no such file"},
      {"no plug-in", {"--out", out, "--plugins", oracle.path("empty-plugins").string(), small, "-SVF"}, 1, "no ambient-occlusion plug-in"},
      {"bad ray count", {"--out", out, small, "-SVF", "-N_RAYS", "x"}, 1, "Invalid parameter: value after \"-N_RAYS\""},
      {"no arguments", {}, 64, "usage: qlx_svf"},
      {"unknown command", {"--out", out, small, "-NOPE"}, 64, "unknown command -NOPE"},
  };
  for (const Case& c : cases) {
    // The cases share one output folder and use EXPECT checks, so the remaining ones still run
    // after a failure.
    const auto r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exitCode) << c.name << "\n"
                                       << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n"
                                                           << r.output;
    // This is the name a successful run on small.ply would write, so a refused command must not
    // have produced it.
    EXPECT_FALSE(fs::exists(oracle.path("out") / "small_SVF.ply")) << c.name;
  }
}

}  // namespace
