// qlx_coord end to end: 1000 random points per operation, converted by the
// driver and by PROJ's cs2cs or cct with the ellipsoid given as the
// conversions take it (+a with +b, or +a with +rf).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ql_test/PythonOracle.h"
#include "ql_test/RunCommand.h"

namespace {

namespace fs = std::filesystem;

struct P {
  double x, y, z;
};

// Reads the first three numbers of a line and ignores further columns. A line without three
// numbers is dropped, which shows up as a wrong count in run().
std::vector<P> readPoints(const std::string& text) {
  std::vector<P> points;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    P p{};
    if (fields >> p.x >> p.y >> p.z) points.push_back(p);
  }
  return points;
}

// Seventeen significant digits bring every double back exactly, so both programs start from the
// same values. The stream is closed on return, before the caller hands the path to a program.
std::string writePoints(const ql_test::PythonOracle& dir, const std::string& name, const std::vector<P>& points) {
  const std::string file = dir.path(name).string();
  std::ofstream out(file);
  char line[128];
  for (const P& p : points) {
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", p.x, p.y, p.z);
    out << line;
  }
  return file;
}

// Appends the input file as the last argument and expects one point per input line. The checks are
// EXPECT because an ASSERT cannot be used in a function that returns a value; callers that index
// two results compare their sizes first.
std::vector<P> run(std::vector<std::string> argv, const std::string& file, std::size_t expected) {
  argv.push_back(file);
  const ql_test::CommandResult r = ql_test::runCommand(argv);
  EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
  const std::vector<P> points = readPoints(r.out);
  EXPECT_EQ(points.size(), expected) << argv[0] << ": " << r.out.substr(0, 300) << r.err;
  return points;
}

// The fixed seed makes the points the same on each run with a given standard library, so a failure
// can be repeated. The count of 1000 is the one the callers pass to run().
std::vector<P> randomPoints(double x0, double x1, double y0, double y1, double z0, double z1, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> x(x0, x1), y(y0, y1), z(z0, z1);
  std::vector<P> points;
  for (int i = 0; i < 1000; ++i) points.push_back({x(rng), y(rng), z(rng)});
  return points;
}

TEST(CoordRun, EveryOperationAgreesWithProj) {
  const char* bin = std::getenv("QLX_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string coord = (fs::path(bin) / "qlx_coord").string();
  // WGS84 as the library's table holds it.
  const std::vector<std::string> ab = {"+a=6378137", "+b=6356752.314"};
  // The axis pair and the flattening are both rounded figures and do not describe quite the same
  // ellipsoid, so PROJ is given the one the operation itself uses.
  const std::vector<std::string> arf = {"+a=6378137", "+rf=298.2572236"};
  auto cat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> longlat = cat({"+proj=longlat"}, arf);
  // The false easting carries zone 20 in its millions, and 20 * 6 - 3 = 117 is that zone's central
  // meridian. The inverse cases pass no --L0 and so depend on the driver finding 117 from these
  // eastings.
  const std::vector<std::string> gauss =
      cat({"+to", "+proj=tmerc", "+approx", "+lon_0=117", "+k=1", "+x_0=20500000"}, arf);
  const std::vector<std::string> utm = cat({"+to", "+proj=tmerc", "+approx", "+lon_0=117", "+k=0.9996", "+x_0=500000"}, arf);
  // These longitudes stay inside the six-degree zone around 117, stopping short of 120 where the
  // next begins. The utm case relies on it: it gives no --L0, while PROJ is told 117 for all
  // points.
  const std::vector<P> geodetic = randomPoints(114, 119.999, 0, 60, -500, 9000, 21);
  const std::vector<P> world = randomPoints(-180, 180, -89, 89, -500, 9000, 22);

  ql_test::PythonOracle dir;
  const std::string geodeticFile = writePoints(dir, "geodetic.txt", geodetic);
  const std::string worldFile = writePoints(dir, "world.txt", world);
  // The driver's earth-centred and plane points feed the inverse operations.
  const std::vector<P> spatial = run({coord, "--op", "geodetic2spatial", "--from", "1", "--to", "1"}, worldFile, 1000);
  const std::string spatialFile = writePoints(dir, "spatial.txt", spatial);
  const std::vector<P> plane = run({coord, "--op", "gauss", "--from", "1", "--to", "1", "--L0", "117", "--FE", "20500000"},
                                   geodeticFile, 1000);
  const std::string planeFile = writePoints(dir, "plane.txt", plane);

  struct Case {
    std::string name;
    std::vector<std::string> driver;
    std::vector<std::string> proj;
    std::string input;
    double tolXY, tolZ;  // largest differences allowed (degrees or metres)
    bool degrees;        // x wraps at 360
  };
  const std::string seven = "12.5,-40.25,3.75,2.5,-1.75,3.0,0";
  // Tolerances are in the unit of the result: 1e-8 degrees of latitude is about 1 mm on the
  // ground, comparable to the 1e-3 m allowed for plane coordinates.
  const std::vector<Case> cases = {
      {"geodetic2spatial", {"--from", "1", "--to", "1"}, cat({"cct", "-d", "9", "+proj=cart"}, ab), worldFile, 1e-6, 1e-6, false},
      {"spatial2geodetic", {"--from", "1", "--to", "1"}, cat({"cct", "-I", "-d", "12", "+proj=cart"}, arf), spatialFile, 1e-8, 1e-3, true},
      // Without a scale PROJ's linearised coordinate-frame Helmert is the same
      // transformation.
      {"seven", {"--from", "1", "--to", "2", "--params", seven}, {"cct", "-d", "9", "+proj=helmert", "+x=12.5", "+y=-40.25", "+z=3.75", "+rx=2.5", "+ry=-1.75", "+rz=3.0", "+s=0", "+convention=coordinate_frame"}, spatialFile, 1e-4, 1e-4, false},
      {"gauss", {"--from", "1", "--to", "1", "--L0", "117", "--FE", "20500000"}, cat(cat({"cs2cs", "-f", "%.9f"}, longlat), gauss), geodeticFile, 1e-3, 1e-6, false},
      {"utm", {"--from", "1", "--to", "1"}, cat(cat({"cs2cs", "-f", "%.9f"}, longlat), utm), geodeticFile, 1e-3, 1e-6, false},
      {"gauss-inverse", {"--from", "1", "--to", "1"}, cat(cat({"cs2cs", "-I", "-f", "%.12f"}, longlat), gauss), planeFile, 1e-8, 1e-6, true},
      // The chains on one ellipsoid with zero parameters: the same plane up to
      // the latitude iteration's tolerance.
      {"geodetic2plane", {"--from", "1", "--to", "1", "--L0", "117", "--FE", "20500000"}, cat(cat({"cs2cs", "-f", "%.9f"}, longlat), gauss), geodeticFile, 1e-3, 1e-3, false},
      {"geodetic2planeUTM", {"--from", "1", "--to", "1", "--L0", "117"}, cat(cat({"cs2cs", "-f", "%.9f"}, longlat), utm), geodeticFile, 1e-3, 1e-3, false},
      {"plane2geodetic", {"--from", "1", "--to", "1"}, cat(cat({"cs2cs", "-I", "-f", "%.12f"}, longlat), gauss), planeFile, 1e-8, 1e-3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's name is passed as --op, so it has to be spelled exactly like the operation.
    std::vector<std::string> argv = {coord, "--op", c.name};
    argv.insert(argv.end(), c.driver.begin(), c.driver.end());
    const std::vector<P> ours = run(argv, c.input, 1000);
    const std::vector<P> proj = run(c.proj, c.input, 1000);
    // Fatal, unlike the checks in run(), because the loop below indexes both results with one
    // counter.
    ASSERT_EQ(ours.size(), proj.size());
    double worstXY = 0, worstZ = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      double dx = ours[i].x - proj[i].x;
      // Longitudes on either side of the date line are close together: 180 against -180 differs by
      // 360, which the remainder brings to 0. Latitude needs no such step.
      if (c.degrees) dx = std::remainder(dx, 360.0);
      worstXY = std::max({worstXY, std::fabs(dx), std::fabs(ours[i].y - proj[i].y)});
      worstZ = std::max(worstZ, std::fabs(ours[i].z - proj[i].z));
    }
    // Printed for passing cases too, so that the log shows how much of the tolerance is used.
    std::printf("%s: largest difference %.3g (x, y), %.3g (z)\n", c.name.c_str(), worstXY, worstZ);
    EXPECT_LT(worstXY, c.tolXY);
    EXPECT_LT(worstZ, c.tolZ);
  }
}

TEST(CoordRun, BadLinesAndSystemsExitWithTheirCodes) {
  const std::string coord = (fs::path(std::getenv("QLX_BIN_DIR")) / "qlx_coord").string();
  ql_test::PythonOracle dir;
  // The temporary stream is destroyed at the end of this statement, so the file is complete before
  // the driver opens it.
  std::ofstream(dir.path("bad.txt")) << "117 30 10\n117 thirty 10\n";
  const ql_test::CommandResult bad =
      ql_test::runCommand({coord, "--op", "gauss", "--from", "1", "--to", "1", dir.path("bad.txt").string()});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("line 2 is not three numbers"), std::string::npos) << bad.err;
  // The first line is valid, yet nothing may have been written for it.
  EXPECT_EQ(bad.out, "");
  const ql_test::CommandResult system =
      ql_test::runCommand({coord, "--op", "gauss", "--from", "1", "--to", "9", dir.path("bad.txt").string()});
  // The input file contains a bad line as well, so getting 64 and not 2 shows that the arguments
  // are judged before the input.
  EXPECT_EQ(system.exitCode, 64);
  const ql_test::CommandResult missing =
      ql_test::runCommand({coord, "--op", "gauss", "--from", "1", "--to", "1", dir.path("none.txt").string()});
  EXPECT_EQ(missing.exitCode, 2);
}

}  // namespace
