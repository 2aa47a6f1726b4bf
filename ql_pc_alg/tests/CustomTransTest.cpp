// The coordinate conversions on points whose answers are known by hand: the
// ellipsoid table, unit conversions, the meridian rules, exact values on the
// meridian and the equator, round trips, and the inputs on which the plain
// formulas fail (the earth's centre, NaN, the equator, a system outside the
// table).
#include "ql_pc_alg/CustomTrans.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EllipsoidTable.h"

namespace {

using coord::Point;
using ql_pc_alg_detail::kEllipsoids;

constexpr double kWgsA = 6378137.0;
constexpr double kWgsB = 6356752.314;
constexpr double kWgsF = 0.0033528106643315515;  // 1 / 298.2572236

CustomTrans zeroTrans(coord::GEODETIC_COORD_SYSTEM from = coord::WGS84, coord::GEODETIC_COORD_SYSTEM to = coord::WGS84) {
  return CustomTrans(0, 0, 0, 0, 0, 0, 0, from, to);
}

bool isNanPoint(const Point& p) { return std::isnan(p.x) && std::isnan(p.y) && std::isnan(p.z); }

TEST(CustomTransTest, EllipsoidTableHoldsTheWrittenQuotients) {
  ASSERT_EQ(ql_pc_alg_detail::kEllipsoidCount, 8);
  EXPECT_EQ(kEllipsoids[coord::WGS84].f, kWgsF);
  EXPECT_EQ(kEllipsoids[coord::WGS84].a, kWgsA);
  EXPECT_EQ(kEllipsoids[coord::WGS84].b, kWgsB);
  EXPECT_EQ(kEllipsoids[coord::BESSEL].b, 6377397.155 * (1 - 1 / 299.1528));
  EXPECT_EQ(kEllipsoids[coord::INTL].f, 1 / 297.0);
  EXPECT_EQ(kEllipsoids[coord::XIAN80].b, 6356755.2882);
  for (const auto& [p, q] : {std::pair<int, int>{coord::CGCS2000, coord::GRS80}, {coord::BJ54, coord::KRASS}}) {
    EXPECT_EQ(kEllipsoids[p].a, kEllipsoids[q].a);
    EXPECT_EQ(kEllipsoids[p].b, kEllipsoids[q].b);
    EXPECT_EQ(kEllipsoids[p].f, kEllipsoids[q].f);
  }
}

TEST(CustomTransTest, ParametersAreStoredInRadiansAndScale) {
  // One second of arc alone: the point (0, 0, 1) picks up Y' = rx exactly.
  CustomTrans t(0, 0, 0, 1, 0, 0, 0, coord::WGS84, coord::CGCS2000);
  EXPECT_NEAR(t.sevenparameters({0, 0, 1}).y, 4.84813681109536e-06, 1e-20);
  // One ppm alone: X' = (1 + 1e-6) X.
  t.setParameters(0, 0, 0, 0, 0, 0, 1);
  EXPECT_EQ(t.sevenparameters({1, 0, 0}).x, 1 + 1e-6);
  EXPECT_EQ(t.getOriginCoordSystem(), coord::WGS84);
  EXPECT_EQ(t.getResultCoordSystem(), coord::CGCS2000);

  // Zero parameters return the point as it was.
  const Point p{-2148000.123, 4426000.456, 4044000.789};
  const Point q = zeroTrans().sevenparameters(p);
  EXPECT_EQ(q.x, p.x);
  EXPECT_EQ(q.y, p.y);
  EXPECT_EQ(q.z, p.z);

  // Translation, then assignment copies every field.
  CustomTrans u(10, -20, 30, 0, 0, 0, 0, coord::BJ54, coord::INTL);
  const Point moved = u.sevenparameters(p);
  EXPECT_EQ(moved.x, 10 + p.x);
  EXPECT_EQ(moved.y, -20 + p.y);
  EXPECT_EQ(moved.z, 30 + p.z);
  t = u;
  EXPECT_EQ(t.getOriginCoordSystem(), coord::BJ54);
  EXPECT_EQ(t.getResultCoordSystem(), coord::INTL);
  EXPECT_EQ(t.sevenparameters(p).y, moved.y);

  EXPECT_EQ(t.toRadians(180), 3.141592653589793);
  EXPECT_EQ(t.toDegrees(3.141592653589793), 180);
}

TEST(CustomTransTest, KnownPointsOnTheMeridianAndEquator) {
  const CustomTrans t = zeroTrans();
  const Point x = t.geodetic2spatial({0, 0, 0}, kWgsA, kWgsB);
  EXPECT_EQ(x.x, 6378137.0);
  EXPECT_EQ(x.y, 0.0);
  EXPECT_EQ(x.z, 0.0);
  const Point back = t.spatial2geodetic(x, kWgsA, kWgsF);
  EXPECT_EQ(back.x, 0.0);
  EXPECT_EQ(back.y, 0.0);
  EXPECT_NEAR(back.z, 0.0, 1e-3);

  // Negative X on the XZ plane: longitude of magnitude 180.
  EXPECT_EQ(std::fabs(t.spatial2geodetic({-6378137.0, 0, 1000}, kWgsA, kWgsF).x), 180.0);

  // On the central meridian the easting is FE; on the equator with B0 = 0
  // the northing is FN; the height passes through.
  const Point onMeridian = t.gaussPrj_geodetic2plane({117, 35.5, 12.5}, kWgsA, kWgsB, kWgsF, 117, 0, 500000, 0, 1);
  EXPECT_EQ(onMeridian.x, 500000.0);
  EXPECT_EQ(onMeridian.z, 12.5);
  const Point onEquator = t.gaussPrj_geodetic2plane({118.5, 0, 0}, kWgsA, kWgsB, kWgsF, 117, 0, 500000, 1234.5, 1);
  EXPECT_EQ(onEquator.y, 1234.5);
  const Point utm = t.UTMPrj_geodetic2plane({-3, 41, 0}, kWgsA, kWgsB, kWgsF, -3, 0, 500000, 0, 0.9996);
  EXPECT_EQ(utm.x, 500000.0);
}

TEST(CustomTransTest, CentralMeridianRules) {
  const CustomTrans t = zeroTrans();
  struct Case {
    double lon, lat, meridian;
  };
  // Truncation toward zero, twice: 117.9 -> 117 -> 19 -> 117; 120 -> 20 -> 123;
  // -3.5 -> -3 -> 0 -> 3.
  for (const Case& c : std::vector<Case>{{117.9, 30, 117}, {120, 30, 123}, {-3.5, 30, 3}, {0.2, -20, 3}}) {
    const Point derived = t.gaussPrj_geodetic2plane({c.lon, c.lat, 0}, kWgsA, kWgsB, kWgsF, -9999, 0, 0, 0, 1);
    const Point given = t.gaussPrj_geodetic2plane({c.lon, c.lat, 0}, kWgsA, kWgsB, kWgsF, c.meridian, 0, 0, 0, 1);
    EXPECT_EQ(derived.x, given.x) << c.lon;
    EXPECT_EQ(derived.y, given.y) << c.lon;
  }
  // UTM: zone floor(lon / 6) + 31, meridian 6 * zone - 183.
  for (const Case& c : std::vector<Case>{{117, 30, 117}, {114, 30, 117}, {119.99, 30, 117}, {-3, 30, -3}, {-0.5, 30, -3}, {0, 30, 3}}) {
    const Point utm = t.UTMPrj_geodetic2plane({c.meridian + 1.25, c.lat, 0}, kWgsA, kWgsB, kWgsF, c.lon, 0, 0, 0, 1);
    const Point gauss = t.gaussPrj_geodetic2plane({c.meridian + 1.25, c.lat, 0}, kWgsA, kWgsB, kWgsF, c.meridian, 0, 0, 0, 1);
    EXPECT_EQ(utm.x, gauss.x) << c.lon;
    EXPECT_EQ(utm.y, gauss.y) << c.lon;
  }
  // The inverse reads the zone from the easting's millions: zone 20, 117.
  const Point g = t.gaussInversePrj_plane2geodetic({20500000, 3320113.397943, 7}, kWgsA, kWgsF, -9999);
  EXPECT_EQ(g.x, 117.0);
  EXPECT_NEAR(g.y, 30.0, 1e-8);
  EXPECT_EQ(g.z, 7.0);
}

TEST(CustomTransTest, ProjectionRoundTripsWithinTheSeriesTruncation) {
  const CustomTrans t = zeroTrans();
  struct Case {
    double lon, lat;
  };
  for (const Case& c : std::vector<Case>{{117.0, 0.0}, {114.2, 10.5}, {119.9, 45.25}, {4.0, 59.5}, {3.1, -35.0}, {71.5, 30}}) {
    const double zone = std::trunc(std::trunc(c.lon) / 6) + 1;
    const Point plane = t.gaussPrj_geodetic2plane({c.lon, c.lat, 5}, kWgsA, kWgsB, kWgsF, -9999, 0, zone * 1000000 + 500000, 0, 1);
    const Point back = t.gaussInversePrj_plane2geodetic(plane, kWgsA, kWgsF, -9999);
    EXPECT_NEAR(back.x, c.lon, 1e-8) << c.lon << " " << c.lat;
    EXPECT_NEAR(back.y, c.lat, 1e-8) << c.lon << " " << c.lat;
    EXPECT_EQ(back.z, 5.0);
  }
}

TEST(CustomTransTest, CompoundChainsMatchTheirBuildingBlocks) {
  const CustomTrans t = zeroTrans(coord::CGCS2000, coord::GRS80);
  const auto& cgcs = kEllipsoids[coord::CGCS2000];
  for (const Point& p : std::vector<Point>{{117.3, 31.7, 55}, {115.2, 0.004, -20}, {119.8, 58.9, 3000}}) {
    const Point chain = t.geodetic2plane(p, 117, 0, 500000, 0, 1);
    const Point direct = t.gaussPrj_geodetic2plane(p, cgcs.a, cgcs.b, cgcs.f, 117, 0, 500000, 0, 1);
    EXPECT_NEAR(chain.x, direct.x, 1e-3);
    EXPECT_NEAR(chain.y, direct.y, 1e-3);
    EXPECT_NEAR(chain.z, direct.z, 1e-3);
    const Point utm = t.geodetic2planeUTM(p, 117, 0, 500000, 0, 0.9996);
    const Point utmDirect = t.UTMPrj_geodetic2plane(p, cgcs.a, cgcs.b, cgcs.f, 117, 0, 500000, 0, 0.9996);
    EXPECT_NEAR(utm.x, utmDirect.x, 1e-3);
    EXPECT_NEAR(utm.y, utmDirect.y, 1e-3);
  }
  // The plane back to geodetic on the other ellipsoid of the same numbers.
  const Point plane = t.gaussPrj_geodetic2plane({118.1, 36.6, 42}, cgcs.a, cgcs.b, cgcs.f, -9999, 0, 20500000, 0, 1);
  const Point g = t.plane2geodetic(plane, -9999);
  EXPECT_NEAR(g.x, 118.1, 1e-8);
  EXPECT_NEAR(g.y, 36.6, 1e-8);
  EXPECT_NEAR(g.z, 42, 1e-3);

  // A datum shift goes through the seven parameters in the chain: a pure
  // translation along Z of 100 m moves a point on the pole axis up 100 m.
  CustomTrans shift(0, 0, 100, 0, 0, 0, 0, coord::WGS84, coord::WGS84);
  const Point pole = shift.spatial2geodetic(shift.sevenparameters(shift.geodetic2spatial({0, 90, 0}, kWgsA, kWgsB)), kWgsA, kWgsF);
  EXPECT_NEAR(pole.z, 100, 1e-3);
}

// Input on which the latitude rounds cannot settle ends after the bound
// with NaN; the test finishing at all shows the bound.
TEST(CustomTransTest, UnsettledLatitudeGivesNanNotAHang) {
  const CustomTrans t = zeroTrans();
  const double nan = std::nan("");
  const double inf = INFINITY;
  for (const Point& p : std::vector<Point>{{0, 0, 0}, {nan, 1, 1}, {1, nan, 1}, {1e6, 2e6, nan}, {inf, 0, 0}}) {
    const Point g = t.spatial2geodetic(p, kWgsA, kWgsF);
    EXPECT_TRUE(std::isnan(g.y)) << p.x << " " << p.y << " " << p.z;
    EXPECT_TRUE(std::isnan(g.z)) << p.x << " " << p.y << " " << p.z;
  }
  // The chain passes the NaN on.
  EXPECT_TRUE(std::isnan(t.geodetic2plane({nan, 30, 0}, 117, 0, 500000, 0, 1).y));
}

TEST(CustomTransTest, HeightNearTheEquatorComesBack) {
  const CustomTrans t = zeroTrans();
  struct Case {
    double lon, lat, h;
  };
  const std::vector<Case> cases = {{0, 0, 0}, {30, 0, 1500}, {117, 0.01, 35}, {-60, -0.01, 8000}, {117, 0.1, -100}, {10, 1, 250}, {117, 5, 35}, {-170, -5, 4200}, {45, 9.99, 12}, {45, 10.01, 12}, {5, 45, 900}, {5, 89.9, 10}};
  for (const Case& c : cases) {
    const Point x = t.geodetic2spatial({c.lon, c.lat, c.h}, kWgsA, kWgsB);
    const Point g = t.spatial2geodetic(x, kWgsA, kWgsF);
    EXPECT_NEAR(g.z, c.h, 1e-3) << c.lat;
    EXPECT_NEAR(g.y, c.lat, 1e-8) << c.lat;
    EXPECT_NEAR(g.x, c.lon, 1e-9) << c.lat;
  }
}

TEST(CustomTransTest, SystemOutsideTheTableGivesNanPoint) {
  const auto outside = static_cast<coord::GEODETIC_COORD_SYSTEM>(9);
  const auto negative = static_cast<coord::GEODETIC_COORD_SYSTEM>(-1);
  for (const auto& [from, to] : {std::pair{outside, coord::WGS84}, std::pair{coord::WGS84, outside}, std::pair{negative, coord::WGS84}}) {
    const CustomTrans t(1, 2, 3, 0.5, 0.5, 0.5, 2, from, to);
    EXPECT_TRUE(isNanPoint(t.geodetic2plane({117, 30, 0}, 117, 0, 500000, 0, 1)));
    EXPECT_TRUE(isNanPoint(t.geodetic2planeUTM({117, 30, 0}, 117, 0, 500000, 0, 0.9996)));
    EXPECT_TRUE(isNanPoint(t.plane2geodetic({20500000, 3320000, 0}, -9999)));
  }
  EXPECT_EQ(static_cast<int>(CustomTrans(0, 0, 0, 0, 0, 0, 0, outside, coord::WGS84).getOriginCoordSystem()), 9);
}

}  // namespace
