// The conversions against PROJ's command-line tools (cct, cs2cs) on 1000
// random points each, with the ellipsoid given to PROJ the way the function
// takes it (+a with +b, or +a with +rf).
#include "ql_pc_alg/CustomTrans.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ql_test/PythonOracle.h"
#include "ql_test/RunCommand.h"

namespace {

using coord::Point;

// kB is rounded to the millimetre and lies about 0.25 mm from the value that kA and kF give. The
// two cart tests therefore hand PROJ whichever of +b and +rf matches the argument of the tested
// function.
constexpr double kA = 6378137.0;
constexpr double kB = 6356752.314;
constexpr double kF = 1 / 298.2572236;
// These repeat kA, kB and 1 / kF as text, so both sets have to change together.
const std::string kProjA = "+a=6378137";
const std::string kProjB = "+b=6356752.314";
const std::string kProjRf = "+rf=298.2572236";
constexpr int kPoints = 1000;

// Runs a PROJ tool on the points (three columns a line) and reads the first
// three numbers of every output line.
std::vector<Point> runProj(std::vector<std::string> command, const std::vector<Point>& in) {
  ql_test::PythonOracle scratch;  // only its folder
  const std::string file = scratch.path("points.txt").string();
  {
    // The stream closes at the end of this block, so the points are written out before the tool
    // opens the file.
    std::ofstream out(file);
    char line[128];
    for (const Point& p : in) {
      // Seventeen significant digits bring a double back from text unchanged, so both sides start
      // from the same input.
      std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", p.x, p.y, p.z);
      out << line;
    }
  }
  command.push_back(file);
  const ql_test::CommandResult r = ql_test::runCommand(command);
  EXPECT_EQ(r.exitCode, 0) << command[0] << ": " << r.err;
  std::vector<Point> result;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Point p;
    // A line that does not start with three numbers is dropped, which shortens the result and
    // shows up in the size check below.
    if (fields >> p.x >> p.y >> p.z) result.push_back(p);
  }
  // An EXPECT lets the function return a short list, so callers assert the size again before they
  // index both lists with one counter.
  EXPECT_EQ(result.size(), in.size()) << r.out.substr(0, 400) << r.err;
  return result;
}

// Points hold longitude and latitude in degrees and a height from -500 to 9000 in z. The caller's
// fixed seed makes a failure repeatable.
std::vector<Point> randomGeodetic(double lon0, double lon1, double lat0, double lat1, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> lon(lon0, lon1), lat(lat0, lat1), h(-500, 9000);
  std::vector<Point> points;
  // Braced initialisers are evaluated left to right, so the three draws for a point come in a
  // fixed order.
  for (int i = 0; i < kPoints; ++i) points.push_back({lon(rng), lat(rng), h(rng)});
  return points;
}

// Uses the code under test to make input. An error here does not count as a difference later,
// because both sides then convert the same spatial points.
std::vector<Point> toSpatial(const CustomTrans& t, const std::vector<Point>& geodetic) {
  std::vector<Point> out;
  for (const Point& g : geodetic) out.push_back(t.geodetic2spatial(g, kA, kB));
  return out;
}

// Keeps the largest absolute difference for each axis separately, since x and y can be degrees
// while z is metres and they need different limits.
struct Worst {
  double x = 0, y = 0, z = 0;
  void add(const Point& d) {
    x = std::max(x, std::fabs(d.x));
    y = std::max(y, std::fabs(d.y));
    z = std::max(z, std::fabs(d.z));
  }
};

Point minus(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

const CustomTrans kZero(0, 0, 0, 0, 0, 0, 0, coord::WGS84, coord::WGS84);

TEST(CustomTransProjTest, GeodeticToSpatialMatchesProjCart) {
  const std::vector<Point> geodetic = randomGeodetic(-180, 180, -90, 90, 11);
  // Nine decimals keep the rounding of the printed metres far below the 1e-6 limit.
  const std::vector<Point> proj = runProj({"cct", "-d", "9", "+proj=cart", kProjA, kProjB}, geodetic);
  ASSERT_EQ(proj.size(), geodetic.size());
  Worst worst;
  for (std::size_t i = 0; i < geodetic.size(); ++i) worst.add(minus(kZero.geodetic2spatial(geodetic[i], kA, kB), proj[i]));
  EXPECT_LT(std::max({worst.x, worst.y, worst.z}), 1e-6) << worst.x << " " << worst.y << " " << worst.z;
}

// Every latitude, and 400 points within 10 degrees of the equator, where the
// height needs the distance to the axis.
TEST(CustomTransProjTest, SpatialToGeodeticMatchesProjCartInverse) {
  std::vector<Point> geodetic = randomGeodetic(-180, 180, -90, 90, 12);
  const std::vector<Point> low = randomGeodetic(-180, 180, -10, 10, 13);
  // Replaces the first 400 of the 1000 points and leaves 600 spread over all latitudes.
  std::copy(low.begin(), low.begin() + 400, geodetic.begin());
  const std::vector<Point> spatial = toSpatial(kZero, geodetic);
  const std::vector<Point> proj = runProj({"cct", "-I", "-d", "12", "+proj=cart", kProjA, kProjRf}, spatial);
  ASSERT_EQ(proj.size(), spatial.size());
  Worst worst;
  for (std::size_t i = 0; i < spatial.size(); ++i) {
    Point d = minus(kZero.spatial2geodetic(spatial[i], kA, kF), proj[i]);
    // Near the 180 degree meridian one side may give 180 and the other -180; the remainder turns
    // that difference of 360 into 0.
    d.x = std::remainder(d.x, 360.0);
    worst.add(d);
  }
  // The first two limits are in degrees: 1e-8 degrees of latitude is about a millimetre on the
  // ground.
  EXPECT_LT(worst.x, 1e-9);
  EXPECT_LT(worst.y, 1e-8);
  EXPECT_LT(worst.z, 1e-3);
}

// PROJ's +approx is the same power series (the manual's); the meridian arc
// here is truncated earlier, 0.76 mm at 60 degrees.
TEST(CustomTransProjTest, GaussProjectionMatchesProjApproxTmerc) {
  const std::vector<Point> geodetic = randomGeodetic(114, 120, 0, 60, 14);
  // The false easting carries zone 20 in its millions in front of the usual 500000. The inverse
  // can read the meridian back from it: 20 * 6 - 3 = 117.
  const std::vector<std::string> tmerc = {"+to", "+proj=tmerc", "+approx", "+lon_0=117", "+k=1", "+x_0=20500000", kProjA, kProjRf};
  std::vector<std::string> forward = {"cs2cs", "-f", "%.9f", "+proj=longlat", kProjA, kProjRf};
  forward.insert(forward.end(), tmerc.begin(), tmerc.end());
  const std::vector<Point> plane = runProj(forward, geodetic);
  ASSERT_EQ(plane.size(), geodetic.size());
  Worst worst;
  // After the ellipsoid come the central meridian, origin latitude, false easting, false northing
  // and scale, matching the PROJ arguments above.
  for (std::size_t i = 0; i < geodetic.size(); ++i)
    worst.add(minus(kZero.gaussPrj_geodetic2plane(geodetic[i], kA, kB, kF, 117, 0, 20500000, 0, 1), plane[i]));
  EXPECT_LT(worst.x, 1e-3);
  EXPECT_LT(worst.y, 1e-3);
  EXPECT_LT(worst.z, 1e-6);  // printed to 9 decimals

  std::vector<std::string> inverse = forward;
  // Inserting -I at position 1 moves the number format from position 2 to 3, where the next line
  // replaces it. The output is now in degrees and needs more decimals.
  inverse.insert(inverse.begin() + 1, "-I");
  inverse[3] = "%.12f";
  // The inverse starts from PROJ's plane points, so differences in the forward projection do not
  // enter this comparison.
  const std::vector<Point> back = runProj(inverse, plane);
  ASSERT_EQ(back.size(), plane.size());
  Worst worstBack;
  for (std::size_t i = 0; i < plane.size(); ++i) {
    // With -9999 the meridian is derived from the easting, while the next call states 117; both
    // have to agree with PROJ.
    worstBack.add(minus(kZero.gaussInversePrj_plane2geodetic(plane[i], kA, kF, -9999), back[i]));
    worstBack.add(minus(kZero.gaussInversePrj_plane2geodetic(plane[i], kA, kF, 117), back[i]));
  }
  EXPECT_LT(worstBack.x, 1e-8);
  EXPECT_LT(worstBack.y, 1e-8);
}

// Each point gives its own longitude as the zone longitude: zone 50, 117.
TEST(CustomTransProjTest, UtmMatchesProjOnZone50) {
  // The range stops short of 120, where zone 51 begins: floor(120 / 6) + 31 = 51, with meridian 6
  // * 51 - 183 = 123.
  const std::vector<Point> geodetic = randomGeodetic(114, 119.999, 0, 60, 15);
  const std::vector<Point> plane = runProj({"cs2cs", "-f", "%.9f", "+proj=longlat", kProjA, kProjRf, "+to", "+proj=tmerc", "+approx",
                                            "+lon_0=117", "+k=0.9996", "+x_0=500000", kProjA, kProjRf},
                                           geodetic);
  ASSERT_EQ(plane.size(), geodetic.size());
  Worst worst;
  for (std::size_t i = 0; i < geodetic.size(); ++i)
    worst.add(minus(kZero.UTMPrj_geodetic2plane(geodetic[i], kA, kB, kF, geodetic[i].x, 0, 500000, 0, 0.9996), plane[i]));
  EXPECT_LT(worst.x, 1e-3);
  EXPECT_LT(worst.y, 1e-3);
}

// PROJ's linearised coordinate-frame Helmert (no +exact) is
// T + (1 + s) R X: it scales the rotation terms too, which this
// transformation does not. With both, PROJ - ours = s (rz Y - ry Z,
// -rz X + rx Z, ry X - rx Y).
TEST(CustomTransProjTest, SevenParametersMatchProjHelmert) {
  struct Case {
    const char* name;
    double dx, dy, dz, rx, ry, rz, ppm;  // m, seconds of arc, ppm
  };
  // The first two cases have either no scale or no rotation, so the scaled rotation term is zero;
  // only the third exercises it.
  const std::vector<Case> cases = {
      {"rotations", -12.5, 40.25, 3.75, 2.5, -1.75, 3.0, 0},
      {"scale", 8, -6, 110, 0, 0, 0, 3.25},
      {"both", -90.5, 120.125, 60, 3.0, -3.0, 2.75, 3.0},
  };
  const std::vector<Point> spatial = toSpatial(kZero, randomGeodetic(-180, 180, -90, 90, 16));
  for (const Case& c : cases) {
    const CustomTrans t(c.dx, c.dy, c.dz, c.rx, c.ry, c.rz, c.ppm, coord::WGS84, coord::CGCS2000);
    auto arg = [](const char* key, double v) {
      std::ostringstream s;
      // The default of six significant digits could round a parameter before PROJ reads it.
      s.precision(17);
      s << "+" << key << "=" << v;
      return s.str();
    };
    // PROJ's helmert takes seconds of arc and ppm like the CustomTrans constructor, so the values
    // pass unconverted. The position_vector convention would reverse the rotation signs.
    const std::vector<Point> proj = runProj({"cct", "-d", "9", "+proj=helmert", arg("x", c.dx), arg("y", c.dy), arg("z", c.dz), arg("rx", c.rx),
                                             arg("ry", c.ry), arg("rz", c.rz), arg("s", c.ppm), "+convention=coordinate_frame"},
                                            spatial);
    ASSERT_EQ(proj.size(), spatial.size()) << c.name;
    // Half a turn is 180 * 3600 = 648000 seconds of arc.
    const double arcsec = M_PI / 648000;
    const double s = c.ppm * 1e-6, rx = c.rx * arcsec, ry = c.ry * arcsec, rz = c.rz * arcsec;
    Worst worst;
    double largestScaledRotation = 0;
    for (std::size_t i = 0; i < spatial.size(); ++i) {
      const Point& p = spatial[i];
      // In the last case s * rz * Y reaches about 3e-6 * 1.33e-5 * 6.4e6 = 0.00026 m. That exceeds
      // the 1e-4 limit below, so the term has to be subtracted.
      const Point scaledRotation{s * (rz * p.y - ry * p.z), s * (-rz * p.x + rx * p.z), s * (ry * p.x - rx * p.y)};
      largestScaledRotation = std::max(largestScaledRotation, std::fabs(scaledRotation.x));
      worst.add(minus(minus(proj[i], t.sevenparameters(p)), scaledRotation));
    }
    EXPECT_LT(std::max({worst.x, worst.y, worst.z}), 1e-4) << c.name << ": " << worst.x << " " << worst.y << " " << worst.z;
    // Checks the test itself: if the term stayed below the tolerance, the comparison would pass
    // with or without the subtraction.
    if (std::string(c.name) == "both") EXPECT_GT(largestScaledRotation, 1e-4) << "the case shows no scaled rotation";
  }
}

}  // namespace
