// Perpendicular feet, nearest points, polyline starts, line distances, the
// mirror pair, midpoints, perimeters and areas, against hand cases, sympy
// and shapely.
#include "OneToOneView.h"
#include "vectorcanvas/VectorMainipulation.h"

#include "ql_test/PythonOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <random>
#include <string>
#include <vector>

namespace {

using VM = KT::GraphicsVector::VectorMainipulation;
using V = Vector3Tpl<double>;
using Points = std::vector<V>;

void expectNearV(const V& want, const V& got, double tolerance, const std::string& what) {
  EXPECT_NEAR(want.x, got.x, tolerance) << what;
  EXPECT_NEAR(want.y, got.y, tolerance) << what;
  EXPECT_NEAR(want.z, got.z, tolerance) << what;
}

TEST(PerpendicularFeet, SegmentFeetAndNearestPoints) {
  const V untouched(-7, -7, -7);
  struct FootCase {
    const char* what;
    V a, b, p;
    bool found;
    V foot;
  };
  const FootCase feet[] = {
      {"inside", {0, 0, 0}, {10, 0, 0}, {4, 3, 2}, true, {4, 0, 0}},
      {"beyond b", {0, 0, 0}, {10, 0, 0}, {11, 3, 0}, false, untouched},
      {"before a", {0, 0, 0}, {10, 0, 0}, {-0.01, 3, 0}, false, untouched},
      {"at a", {0, 0, 0}, {10, 0, 0}, {0, 5, 0}, true, {0, 0, 0}},
      {"slanted in 3-D", {1, 1, 1}, {3, 3, 3}, {3, 1, 2}, true, {2, 2, 2}},
      {"a = b", {2, 2, 2}, {2, 2, 2}, {5, 5, 5}, true, {2, 2, 2}},
      {"NaN point", {0, 0, 0}, {10, 0, 0}, {std::nan(""), 3, 0}, false, untouched},
      {"infinite end", {0, 0, 0}, {INFINITY, 0, 0}, {4, 3, 0}, false, untouched},
  };
  for (const FootCase& c : feet) {
    V foot = untouched;
    EXPECT_EQ(c.found, VM::calcSegmentPerpendicularFoot(c.a, c.b, c.p, foot)) << c.what;
    expectNearV(c.foot, foot, 1e-12, c.what);
  }

  struct NearestCase {
    const char* what;
    V p, a, b;
    int inside;
    V at;
  };
  const NearestCase nearest[] = {
      {"p exactly at a", {1, 2, 3}, {1, 2, 3}, {5, 2, 3}, 1, {1, 2, 3}},
      {"a = b", {7, 7, 7}, {1, 2, 3}, {1, 2, 3}, 0, {1, 2, 3}},
      {"inside", {2, 5, 0}, {0, 0, 0}, {4, 0, 0}, 1, {2, 0, 0}},
      {"before a", {-3, 1, 0}, {0, 0, 0}, {4, 0, 0}, 0, {0, 0, 0}},
      {"beyond b", {9, 1, 0}, {0, 0, 0}, {4, 0, 0}, 0, {4, 0, 0}},
  };
  for (const NearestCase& c : nearest) {
    V out = V(-7, -7, -7);
    EXPECT_EQ(c.inside, VM::calcProximitySegmentNearestPoint(c.p, c.a, c.b, out)) << c.what;
    expectNearV(c.at, out, 1e-6, c.what);
  }
  // Single precision: the end comes back rounded to floats.
  V rounded;
  EXPECT_EQ(0, VM::calcProximitySegmentNearestPoint(V(-1, 0, 0), V(0.1, 0, 0), V(1, 0, 0), rounded));
  volatile float tenth = 0.1f;
  EXPECT_EQ(static_cast<double>(tenth), rounded.x);
}

TEST(PerpendicularFeet, PolylineFeetAndStartPoints) {
  // From (-3, 5), feet exist on the right edge (10, 5) and on the closing
  // left edge (0, 5); the bottom and top feet fall outside their edges.
  const Points square{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  const V near(-1, 5, 0), from(-3, 5, 0);
  struct PolylineCase {
    const char* what;
    bool closed;
    V from;
    bool found;
    int i, j;
    V foot;
  };
  const PolylineCase cases[] = {
      {"closed: four segments, the closing one wins", true, from, true, 3, 0, {0, 5, 0}},
      {"open: three segments", false, from, true, 1, 2, {10, 5, 0}},
      {"no foot anywhere", true, {-3, -3, 0}, false, -1, -1, {-7, -7, -7}},
  };
  for (const PolylineCase& c : cases) {
    int i = -1, j = -1;
    V foot(-7, -7, -7);
    EXPECT_EQ(c.found, VM::calcPolylinePerpendicularFoot(square, near, c.from, i, j, foot, c.closed)) << c.what;
    EXPECT_EQ(c.i, i) << c.what;
    EXPECT_EQ(c.j, j) << c.what;
    expectNearV(c.foot, foot, 1e-12, c.what);
  }
  int i = -1, j = -1;
  V foot;
  EXPECT_FALSE(VM::calcPolylinePerpendicularFoot(Points{V(0, 0, 0)}, near, from, i, j, foot, true));

  // Start points: the neighbour of the end nearer p.
  const Points line{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
  struct StartCase {
    const char* what;
    Points polyline;
    V p;
    int index;
    V start;
  };
  const StartCase starts[] = {
      {"nearer the first", line, {-1, 0, 0}, 1, {1, 0, 0}},
      {"nearer the last", line, {9, 0, 0}, 3, {3, 0, 0}},
      {"a tie", line, {2, 5, 0}, 3, {3, 0, 0}},
      {"one point", {{6, 6, 6}}, {0, 0, 0}, 0, {6, 6, 6}},
      {"empty", {}, {0, 0, 0}, -1, {-7, -7, -7}},
  };
  for (const StartCase& c : starts) {
    V start(-7, -7, -7);
    EXPECT_EQ(c.index, VM::calcPerpendicularStartPoint(c.polyline, c.p, start)) << c.what;
    EXPECT_EQ(c.start, start) << c.what;
  }
}

// Random 3-D cases on a grid of 1/100 against sympy's exact projection;
// feet within 0.01 of an end are drawn again (the float test decides
// there).
TEST(PerpendicularFeet, FeetEqualSympyProjection) {
  std::mt19937 rng(1604);
  std::uniform_int_distribution<int> grid(-10000, 10000);
  const auto point = [&] { return V(grid(rng) / 100.0, grid(rng) / 100.0, grid(rng) / 100.0); };
  struct FootDraw {
    V a, b, p;
  };
  std::vector<FootDraw> draws;
  ql_test::PythonOracle oracle;
  std::ofstream in(oracle.path("feet.txt"));
  while (draws.size() < 300) {
    FootDraw d{point(), point(), point()};
    const V ab = d.b - d.a;
    const double length = ab.norm();
    if (length < 5)
      continue;
    const double t = (d.p - d.a).dot(ab) / ab.norm2();
    if (std::fabs(t * length) < 0.01 || std::fabs((t - 1) * length) < 0.01)
      continue;
    draws.push_back(d);
    for (const V& q : {d.a, d.b, d.p})
      in << std::lround(q.x * 100) << ' ' << std::lround(q.y * 100) << ' ' << std::lround(q.z * 100) << ' ';
    in << '\n';
  }
  in.close();
  const std::string script = R"(
from sympy import Point3D, Line3D, Rational
with open("out.txt", "w") as out:
    for line in open("feet.txt"):
        v = [Rational(int(s), 100) for s in line.split()]
        a, b, p = Point3D(*v[0:3]), Point3D(*v[3:6]), Point3D(*v[6:9])
        f = Line3D(a, b).projection(p)
        t = (f - a).dot(b - a) / (b - a).dot(b - a)
        out.write("%d %.17g %.17g %.17g\n" % (int(bool(t >= 0) and bool(t <= 1)), float(f.x), float(f.y), float(f.z)))
)";
  ASSERT_EQ(0, oracle.run(script)) << oracle.log();
  std::ifstream out(oracle.path("out.txt"));
  int onSegment = 0;
  for (size_t k = 0; k < draws.size(); ++k) {
    int inside;
    V want;
    ASSERT_TRUE(out >> inside >> want.x >> want.y >> want.z) << k;
    V foot(-7, -7, -7);
    ASSERT_EQ(inside == 1, VM::calcSegmentPerpendicularFoot(draws[k].a, draws[k].b, draws[k].p, foot)) << k;
    if (!inside)
      continue;
    ++onSegment;
    expectNearV(want, foot, 1e-9, "foot " + std::to_string(k));
  }
  EXPECT_GT(onSegment, 30);
  EXPECT_LT(onSegment, 270);
}

class LineMeasures : public toolbox_test::OneToOneView {};

TEST_F(LineMeasures, DistancesMirrorPairsMidpointsAndPerimeters) {
  const Points axis{{0, 0, 0}, {10, 0, 0}};
  EXPECT_DOUBLE_EQ(5.0, VM::calcLineF2Dpointdistance(axis, V(0, 5, 0)));
  EXPECT_DOUBLE_EQ(std::sqrt(34.0), VM::calcLineF2Dpointdistance(axis, V(0, 5, 3)));
  EXPECT_DOUBLE_EQ(0.0, VM::calcLineF2Dpointdistance(Points{V(0, 0, 0)}, V(0, 5, 0)));
  // A line without length is its one point.
  EXPECT_DOUBLE_EQ(5.0, VM::calcLineF2Dpointdistance(Points{V(1, 1, 7), V(1, 1, 9)}, V(4, 5, 0)));
  // A slanted line: the distance of (0, 10) from y = x is 10 / sqrt(2).
  EXPECT_NEAR(10 / std::sqrt(2.0), VM::calcLineF2Dpointdistance(Points{V(0, 0, 0), V(1, 1, 0)}, V(0, 10, 0)), 1e-12);

  // The mirror pair of (3, 4) about the line (0, 0)-(10, 0): on the
  // perpendicular through the midpoint (5, 0), 4 away on either side; out
  // lies towards the foot of p (downwards on screen is -y on the drawing).
  V p(3, 4, 0), out(-7, -7, -7);
  ASSERT_TRUE(VM::calcLineAxial2DSymmetryPoint(axis, p, out));
  expectNearV(V(5, -4, 0), out, 1e-3, "out");
  expectNearV(V(5, 4, 0), p, 1e-3, "p");
  // The same below a slanted line (0, 0)-(4, 4): p = (4, 0) lies 2*sqrt(2)
  // away; the midpoint is (2, 2).
  p = V(4, 0, 0);
  ASSERT_TRUE(VM::calcLineAxial2DSymmetryPoint(Points{V(0, 0, 0), V(4, 4, 0)}, p, out));
  expectNearV(V(0, 4, 0), out, 1e-3, "slanted out");
  expectNearV(V(4, 0, 0), p, 1e-3, "slanted p");
  V untouched(1, 1, 1);
  EXPECT_FALSE(VM::calcLineAxial2DSymmetryPoint(Points{V(0, 0, 0)}, untouched, out));
  EXPECT_FALSE(VM::calcLineAxial2DSymmetryPoint(Points{V(0, 0, 0), V(std::nan(""), 0, 0)}, untouched, out));
  EXPECT_FALSE(VM::calcLineAxial2DSymmetryPoint(Points{V(2, 2, 0), V(2, 2, 0)}, untouched, out));
  EXPECT_EQ(V(1, 1, 1), untouched);

  // Midpoints: one per segment, the closing one when closed.
  const Points triangle{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
  const Points closedMids = VM::calcPolylinesCenterPoints(triangle, true);
  const Points openMids = VM::calcPolylinesCenterPoints(triangle, false);
  const Points want{{5, 0, 0}, {5, 5, 0}, {0, 5, 0}};
  ASSERT_EQ(3u, closedMids.size());
  ASSERT_EQ(2u, openMids.size());
  for (size_t k = 0; k < 3; ++k)
    expectNearV(want[k], closedMids[k], 1e-3, "closed " + std::to_string(k));
  for (size_t k = 0; k < 2; ++k)
    expectNearV(want[k], openMids[k], 1e-3, "open " + std::to_string(k));
  EXPECT_TRUE(VM::calcPolylinesCenterPoints(Points{V(1, 1, 0)}, true).empty());

  // The perimeter of four corners leaves the closing side out.
  const Points square{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  EXPECT_DOUBLE_EQ(30.0, VM::calcPolygonPerimeter(square));
  EXPECT_DOUBLE_EQ(0.0, VM::calcPolygonPerimeter(Points{V(0, 0, 0), V(10, 0, 0)}));
}

// Rodrigues' turn of p about the unit axis by the angle.
V turnedAbout(const V& p, const V& axis, double angle) {
  return p * std::cos(angle) + axis.cross(p) * std::sin(angle) + axis * (axis.dot(p) * (1 - std::cos(angle)));
}

TEST(PolygonArea, TiltedSquaresBowTieAndRandomPolygonsEqualShapely) {
  std::mt19937 rng(1605);
  std::uniform_real_distribution<double> unit(-1, 1);
  const auto randomAxis = [&] {
    V axis(unit(rng), unit(rng), unit(rng));
    axis.normalize();
    return axis;
  };
  const auto randomTurn = [&](Points points, const V& shift) {
    const V axis = randomAxis();
    const double angle = 3.0 * unit(rng);
    for (V& p : points)
      p = turnedAbout(p, axis, angle) + shift;
    return points;
  };
  // A unit square turned out of the x-y plane, and one whose first three
  // points lie on one edge.
  const Points unitSquare{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const Points collinearStart{{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (int k = 0; k < 5; ++k) {
    EXPECT_NEAR(1.0, VM::calcPolygonArea(randomTurn(unitSquare, V(3, -2, 7))), 1e-9) << k;
    EXPECT_NEAR(1.0, VM::calcPolygonArea(randomTurn(collinearStart, V(-1, 4, 2))), 1e-9) << k;
  }
  EXPECT_NEAR(1.0, VM::calcPolygonArea(collinearStart), 1e-12);
  // Upside down (normal -z) measures the same.
  EXPECT_NEAR(1.0, VM::calcPolygonArea(Points{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}), 1e-12);
  EXPECT_EQ(0.0, VM::calcPolygonArea(Points{{0, 0, 0}, {1, 0, 0}}));
  // All points on one line: nothing valid is left.
  EXPECT_EQ(0.0, VM::calcPolygonArea(Points{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}}));

  // Random star-shaped (so simple) polygons in the plane, turned and moved
  // into space; shapely measures the flat ones. The bow-tie ring goes first.
  ql_test::PythonOracle oracle;
  std::ofstream in(oracle.path("polygons.txt"));
  in << std::setprecision(17);
  const Points bowTie{{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}};
  std::vector<double> areas{VM::calcPolygonArea(bowTie)};
  for (const V& p : bowTie)
    in << p.x << ' ' << p.y << ' ';
  in << '\n';
  std::uniform_int_distribution<int> corners(3, 12);
  std::uniform_real_distribution<double> radius(0.5, 50);
  std::uniform_real_distribution<double> offset(-500, 500);
  while (areas.size() < 1001) {
    const int n = corners(rng);
    std::vector<double> angles;
    for (int k = 0; k < n; ++k)
      angles.push_back(std::uniform_real_distribution<double>(0, 2 * M_PI)(rng));
    std::sort(angles.begin(), angles.end());
    Points flat;
    for (double a : angles) {
      const double r = radius(rng);
      flat.push_back(V(r * std::cos(a), r * std::sin(a), 0));
    }
    // Slivers are drawn again: the relative tolerance needs an area of some
    // size against the rounding of the turn.
    double twiceArea = 0;
    for (size_t k = 0; k < flat.size(); ++k) {
      const V& c = flat[k];
      const V& d = flat[(k + 1) % flat.size()];
      twiceArea += c.x * d.y - d.x * c.y;
    }
    if (twiceArea < 2)
      continue;
    for (const V& p : flat)
      in << p.x << ' ' << p.y << ' ';
    in << '\n';
    areas.push_back(VM::calcPolygonArea(randomTurn(flat, V(offset(rng), offset(rng), offset(rng)))));
  }
  in.close();
  const std::string script = R"(
from shapely.geometry import Polygon
from shapely.validation import make_valid
with open("out.txt", "w") as out:
    for line in open("polygons.txt"):
        v = [float(s) for s in line.split()]
        ring = list(zip(v[0::2], v[1::2]))
        out.write("%.17g\n" % make_valid(Polygon(ring)).area)
)";
  ASSERT_EQ(0, oracle.run(script)) << oracle.log();
  std::ifstream out(oracle.path("out.txt"));
  for (size_t k = 0; k < areas.size(); ++k) {
    double want;
    ASSERT_TRUE(out >> want) << k;
    EXPECT_NEAR(want, areas[k], 1e-9 * want) << "polygon " << k;
  }
  // The bow-tie is its two triangles of area 1.
  EXPECT_NEAR(2.0, areas[0], 1e-12);
}

}  // namespace
