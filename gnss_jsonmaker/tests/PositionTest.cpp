// The base position: the header's, or the given latitude, longitude and
// height on WGS-84, checked against hand values and PROJ's cct.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "GnssJsonmakerTestSupport.h"
#include "LlhToXyz.h"
#include "ql_test/PythonOracle.h"

// Checks the base position from the command line to refpos1..3 and the conversion alone. The first
// test decides between header and arguments with values that can be worked out by hand, the second
// compares llh_to_xyz with PROJ on random points, and the third repeats that comparison through a
// full run. Arguments come latitude first, cct input longitude first, so the order is swapped
// between them.
TEST(GnssPosition, ArgumentsReplaceTheHeaderPositionOnlyWhenOneIsNonZero) {
  struct Case {
    std::array<std::string, 4> llh;  // latitude, longitude (degrees), height, offset
    std::array<double, 3> expected;
    double tolerance_m;
  };
  const double hx = std::stod(gnss_test::kHeaderXyz[0]);
  const double hy = std::stod(gnss_test::kHeaderXyz[1]);
  const double hz = std::stod(gnss_test::kHeaderXyz[2]);
  // At latitude and longitude 0 the point lies on the X axis, so X is the WGS-84 semi-major axis
  // plus the height: 6378137 + 100 = 6378237. The row with 60 and +40 must give the same, which
  // shows that the offset is added. A tolerance of 0 demands the header value exactly.
  const Case cases[] = {
      {{"0", "0", "0", "0"}, {hx, hy, hz}, 0.0},
      {{"0.0", " 0", "5", "-5"}, {hx, hy, hz}, 0.0},  // height + offset 0: all three values are zero
      {{"0", "0", "100", "0"}, {6378237.0, 0.0, 0.0}, 1e-6},
      {{"0", "0", "60", "+40"}, {6378237.0, 0.0, 0.0}, 1e-6},
      {{"90", "0", "0", "0"}, {0.0, 0.0, 6356752.314}, 1e-3},  // b = a sqrt(1 - e^2)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.llh[0] + " " + c.llh[1] + " " + c.llh[2] + " " + c.llh[3]);
    ql_test::PythonOracle scratch;
    ASSERT_TRUE(gnss_test::makeInputs(scratch.path("in"), "base.obs"));
    const auto r = gnss_test::runJsonmaker(gnss_test::userArgs(scratch.path("in"), "base.obs", c.llh));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto refpos = gnss_test::refposOf(scratch.path("in/inter.json"));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(refpos[k], c.expected[k], c.tolerance_m) << k;
  }
}

TEST(GnssPosition, RandomPositionsAgreeWithCctWithinAMillimetre) {
  ql_test::PythonOracle scratch;
  // The fixed seed makes a failing position come up again on the next run.
  std::mt19937 rng(2718);
  std::uniform_real_distribution<double> lat(-90.0, 90.0), lon(-180.0, 180.0), h(-500.0, 9000.0);
  std::vector<std::array<double, 3>> lon_lat_h;
  for (int i = 0; i < 100; ++i) lon_lat_h.push_back({lon(rng), lat(rng), h(rng)});
  const auto proj = gnss_test::cctCartesian(scratch.path(""), lon_lat_h);
  // cctCartesian drops output lines it cannot read and returns nothing when cct fails, so equal
  // counts are needed before pairing results by index.
  ASSERT_EQ(proj.size(), lon_lat_h.size());
  for (std::size_t i = 0; i < proj.size(); ++i) {
    const auto& p = lon_lat_h[i];
    // The conversion takes latitude, longitude and height with angles in radians, while p holds
    // longitude first and in degrees.
    const auto xyz = gnss_jsonmaker::llh_to_xyz(
        {p[1] / gnss_jsonmaker::kDegreesPerRadian, p[0] / gnss_jsonmaker::kDegreesPerRadian, p[2]});
    // cct prints four decimals, so its rounding adds at most 0.05 mm, well inside the 1 mm
    // allowed.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(xyz[k], proj[i][k], 1e-3) << "position " << i << " axis " << k;
  }
}

TEST(GnssPosition, UserRunWithLatitudeLongitudeHeightAndOffsetMatchesCct) {
  ql_test::PythonOracle scratch;
  ASSERT_TRUE(gnss_test::makeInputs(scratch.path("in"), "base.obs"));
  const auto r = gnss_test::runJsonmaker(
      gnss_test::userArgs(scratch.path("in"), "base.obs", {"22.3064705541003", "114.1797947663", "62.15", "1.8"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The reference gets the sum the program has to form itself: 62.15 + 1.8 = 63.95.
  const auto proj = gnss_test::cctCartesian(scratch.path(""), {{114.1797947663, 22.3064705541003, 63.95}});
  ASSERT_EQ(proj.size(), 1u);
  const auto refpos = gnss_test::refposOf(scratch.path("in/inter.json"));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(refpos[k], proj[0][k], 1e-3) << k;
}
