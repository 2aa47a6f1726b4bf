// Alignments laid out from intersection points, profiles from grade-change
// points, and design outlines ordered into chains.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "RoadTestSupport.h"
#include "ql_bendcalc_alg/DesignOutline.h"
#include "ql_bendcalc_alg/roadCurvesCalculation.h"
#include "ql_test/PythonOracle.h"

namespace {

JDPoint jd(double x, double y, int type, double r = 0, double ls1 = 0, double ls2 = 0, double dk = 0) {
  JDPoint p;
  p.x = x;
  p.y = y;
  p.pointType = type;
  p.radius = r;
  p.inTransitionLength = ls1;
  p.outTransitionLength = ls2;
  p.dk = dk;
  return p;
}

struct VertexOutputs {
  double inBearing = -7, outBearing = -7, t1 = -7, t2 = -7, lc = -7, deflection = -7;
  int turn = -7;
  int convert(roadCurvesCalculation& road) {
    return road.convertJDPointsToRoadCurves(inBearing, outBearing, t1, t2, lc, deflection, turn);
  }
};

std::vector<int> kinds(const roadCurvesCalculation& road) {
  std::vector<int> k;
  for (const roadCurve& c : road.roadCurves) k.push_back(c.curveType);
  return k;
}

TEST(IntersectionPoints, NinetyDegreeVertexWithAndWithoutTransitions) {
  roadCurvesCalculation road;
  road.addJDPoint(jd(0, 0, 0));
  road.addJDPoint(jd(200, 0, 1, 100));
  road.addJDPoint(jd(200, 200, 2));
  VertexOutputs o;
  ASSERT_EQ(o.convert(road), 0);
  EXPECT_EQ(o.inBearing, 0);
  EXPECT_EQ(o.outBearing, 90);
  EXPECT_EQ(o.deflection, 90);
  EXPECT_EQ(o.turn, 1);
  EXPECT_NEAR(o.t1, 100, 1e-9);
  EXPECT_NEAR(o.t2, 100, 1e-9);
  EXPECT_NEAR(o.lc, 157.0796, 1e-4);
  ASSERT_EQ(kinds(road), (std::vector<int>{0, 1, 0}));
  const auto& e = road.roadCurves;
  EXPECT_NEAR(e[0].endX, 100, 1e-9);
  EXPECT_NEAR(e[0].endY, 0, 1e-9);
  EXPECT_NEAR(std::hypot(e[1].endX - 200, e[1].endY - 100), 0, 1e-3);
  EXPECT_NEAR(e[1].endBearing, M_PI / 2, 1e-6);
  EXPECT_NEAR(e[2].length, 100, 1e-9);
  EXPECT_NEAR(std::hypot(e[2].endX - 200, e[2].endY - 200), 0, 1e-3);
  // Curve pieces take start plus length as their end station.
  EXPECT_DOUBLE_EQ(e[1].endDK, e[1].startDK + e[1].length);

  roadCurvesCalculation spiral;
  spiral.addJDPoint(jd(0, 0, 0));
  spiral.addJDPoint(jd(200, 0, 1, 100, 20, 20));
  spiral.addJDPoint(jd(200, 200, 2));
  ASSERT_EQ(o.convert(spiral), 0);
  // T = (R + p) tan 45° + q with p 0.166607 and q 9.996667.
  EXPECT_NEAR(o.t1, 110.163274, 1e-6);
  EXPECT_NEAR(o.t2, 110.163274, 1e-6);
  EXPECT_NEAR(o.lc, 100 * (M_PI / 2 - 0.2), 1e-9);
  EXPECT_EQ(kinds(spiral), (std::vector<int>{0, 2, 1, 3, 0}));
}

TEST(IntersectionPoints, VertexCases) {
  VertexOutputs o;
  {  // Legs at 350° and 10° deflect by +20°, not -340°.
    roadCurvesCalculation road;
    const double a = 350 * M_PI / 180, b = 10 * M_PI / 180;
    road.addJDPoint(jd(-100 * std::cos(a), -100 * std::sin(a), 0));
    road.addJDPoint(jd(0, 0, 1, 300));
    road.addJDPoint(jd(100 * std::cos(b), 100 * std::sin(b), 1));
    ASSERT_EQ(o.convert(road), 0);
    EXPECT_NEAR(o.deflection, 20, 1e-9);
    EXPECT_EQ(o.turn, 1);
  }
  // Two points, or a first point that is not a start point: -1, nothing
  // written or changed.
  for (int firstType : {0, 1, 2}) {
    roadCurvesCalculation road;
    road.addJDPoint(jd(0, 0, firstType));
    road.addJDPoint(jd(100, 0, 1, 50));
    if (firstType != 0) road.addJDPoint(jd(100, 100, 2));
    VertexOutputs untouched;
    EXPECT_EQ(untouched.convert(road), -1) << firstType;
    EXPECT_EQ(untouched.t1, -7);
    EXPECT_EQ(untouched.turn, -7);
    EXPECT_TRUE(road.roadCurves.empty());
  }
  {  // Transitions too long for a 20° turn meet with no arc between them.
    roadCurvesCalculation road;
    road.addJDPoint(jd(0, 0, 0));
    road.addJDPoint(jd(300, 0, 1, 100, 40, 40));
    road.addJDPoint(jd(300 + 300 * std::cos(M_PI / 9), -300 * std::sin(M_PI / 9), 1));
    ASSERT_EQ(o.convert(road), 0);
    EXPECT_EQ(o.turn, -1);
    EXPECT_LE(o.lc, 0);
    EXPECT_EQ(kinds(road), (std::vector<int>{0, 2, 3}));
    // A second call without a new point builds the same vertex again from
    // the current end.
    const std::vector<roadCurve> first = road.roadCurves;
    ASSERT_EQ(o.convert(road), 0);
    const auto& again = road.roadCurves;
    ASSERT_GE(again.size(), 5u);
    EXPECT_EQ(again[again.size() - 2].curveType, 2);
    EXPECT_EQ(again.back().curveType, 3);
    EXPECT_EQ(again.back().length, first.back().length);
    EXPECT_EQ(again[again.size() - 2].startDK, again[again.size() - 3].endDK);
  }
}

// Five vertices with legs up to 500 m, unequal transitions, one vertex
// without them and a short chain, converted point by point as the host does;
// every element end against the exact layout built by python (Fresnel
// clothoids, circles, exact shifts and offsets).
TEST(IntersectionPoints, PolygonMatchesTheExactLayout) {
  const std::vector<JDPoint> polygon = {
      jd(1000, 2000, 0, 0, 0, 0, 1000), jd(1450, 2100, 1, 400, 60, 100), jd(1800, 1850, 1, 300, 0, 0),
      jd(2250, 2000, 1, 500, 120, 80), jd(2600, 2300, 1, 250, 50, 70), jd(2800, 2750, 1, 600, 150, 100),
      jd(3100, 2900, 2)};
  roadCurvesCalculation road;
  BrokenChainSet chains;
  chains.addChain({1, 1200, 1250});
  road.setBrokenChainSet(chains);
  VertexOutputs o;
  for (size_t i = 0; i < polygon.size(); ++i) {
    road.addJDPoint(polygon[i]);
    if (i >= 2) ASSERT_EQ(o.convert(road), 0) << i;
  }
  // The first straight crosses the short chain: its end station carries it.
  const roadCurve& lead = road.roadCurves.front();
  EXPECT_NEAR(lead.endDK - lead.startDK, lead.length + 50, 1e-6);

  ql_test::PythonOracle oracle;
  std::ofstream out(oracle.path("layout.txt"));
  out.precision(17);
  for (const JDPoint& p : polygon)
    out << "J " << p.x << ' ' << p.y << ' ' << p.radius << ' ' << p.inTransitionLength << ' '
        << p.outTransitionLength << '\n';
  for (const roadCurve& c : road.roadCurves) out << "E " << c.curveType << ' ' << c.endX << ' ' << c.endY << '\n';
  out.close();
  road_test::expectOracleAgrees("polygon", oracle.path("layout.txt"));
}

roadVerticalCurvePoint bp(const std::string& dk, double z, double r, int type) {
  roadVerticalCurvePoint p;
  p.dk = dk;
  p.elevation = z;
  p.radius = r;
  p.pointType = type;
  return p;
}

struct ProfileOutputs {
  double i1 = -7, i2 = -7, t = -7, e = -7;
  int convert(roadCurvesCalculation& road) { return road.convertBPPointsToVerticalCurves(i1, i2, t, e); }
};

TEST(GradePoints, ThreePointCrest) {
  roadCurvesCalculation road;
  road.addBPPoint(bp("0", 100, 0, 0));
  road.addBPPoint(bp("100", 101, 2000, 1));
  road.addBPPoint(bp("200", 100, 0, 0));
  ProfileOutputs o;
  ASSERT_EQ(o.convert(road), 0);
  EXPECT_DOUBLE_EQ(o.i1, 0.01);
  EXPECT_DOUBLE_EQ(o.i2, -0.01);
  EXPECT_DOUBLE_EQ(o.t, 20);
  EXPECT_DOUBLE_EQ(o.e, 0.1);
  struct Element {
    const char *start, *end;
    int type;
  };
  const Element want[] = {{"0", "80.000000", 0},
                          {"80.000000", "100.000000", 5},
                          {"100.000000", "120.000000", 6},
                          {"120.000000", "180.000000", 0}};
  ASSERT_EQ(road.verticalCurves.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(road.verticalCurves[i].startDK, want[i].start) << i;
    EXPECT_EQ(road.verticalCurves[i].endDK, want[i].end) << i;
    EXPECT_EQ(road.verticalCurves[i].curveType, want[i].type) << i;
  }
  EXPECT_EQ(road.verticalCurves[1].curveSign, -1);
  double x = 0, y = 0, z = 0;
  road.calculateCoordinatesAndBearing("100", x, y, z);
  EXPECT_NEAR(z, 100.9, 1e-12);
  road.calculateCoordinatesAndBearing("90", x, y, z);
  EXPECT_NEAR(z, 100.875, 1e-12);
}

TEST(GradePoints, EdgeCases) {
  ProfileOutputs o;
  {
    roadCurvesCalculation road;
    EXPECT_EQ(o.convert(road), -1);
    road.addBPPoint(bp("0", 100, 0, 1));
    road.addBPPoint(bp("100", 101, 2000, 1));
    road.addBPPoint(bp("200", 100, 0, 0));
    EXPECT_EQ(o.convert(road), -1);
    EXPECT_EQ(o.i1, -7);  // nothing written
    EXPECT_TRUE(road.verticalCurves.empty());
  }
  {  // Equal grades: grade lines only, all four outputs written.
    roadCurvesCalculation road;
    road.addBPPoint(bp("0", 100, 0, 0));
    road.addBPPoint(bp("100", 101, 2000, 1));
    road.addBPPoint(bp("200", 102, 0, 0));
    ASSERT_EQ(o.convert(road), 0);
    EXPECT_EQ(o.t, 0);
    EXPECT_EQ(o.e, 0);
    EXPECT_DOUBLE_EQ(o.i2, 0.01);
    for (const auto& v : road.verticalCurves) EXPECT_EQ(v.curveType, 0);
  }
  {  // A tangent longer than the first leg: no leading line, the curve
     // starts at the first point; a third point of non-zero type: no
     // trailing line.
    roadCurvesCalculation road;
    road.addBPPoint(bp("0", 100, 0, 0));
    road.addBPPoint(bp("10", 101, 20000, 1));
    road.addBPPoint(bp("400", 97, 0, 1));
    ASSERT_EQ(o.convert(road), 0);
    EXPECT_GT(o.t, 10);
    ASSERT_EQ(road.verticalCurves.size(), 2u);
    EXPECT_EQ(road.verticalCurves[0].curveType, 5);
    EXPECT_EQ(road.verticalCurves[0].startDK, "0");
    EXPECT_EQ(road.verticalCurves[1].curveType, 6);
  }
  {  // Four points on the first call: nothing to continue from, nothing done.
    roadCurvesCalculation road;
    for (int i = 0; i < 4; ++i) road.addBPPoint(bp(std::to_string(i * 100), 100 + (i % 2), 1000, i % 3 ? 1 : 0));
    ProfileOutputs untouched;
    EXPECT_EQ(untouched.convert(road), 0);
    EXPECT_EQ(untouched.t, -7);
    EXPECT_TRUE(road.verticalCurves.empty());
    // One or two points return 0 too.
    roadCurvesCalculation few;
    few.addBPPoint(bp("0", 100, 0, 0));
    EXPECT_EQ(untouched.convert(few), 0);
    EXPECT_TRUE(few.verticalCurves.empty());
  }
}

// Eight points, crests and sags, tangents growing and shrinking from vertex
// to vertex, converted point by point (only the end point, of type 0, adds a
// trailing line); every metre against the grade lines
// and parabolas centred on the vertices, and the slopes where elements meet.
TEST(GradePoints, LongProfileMatchesGradeLinesAndParabolas) {
  struct Point {
    double station, z, r;
  };
  const Point points[] = {{0, 50, 0}, {200, 54, 2000}, {400, 50, 1000}, {650, 55, 4000}, {900, 52.5, 500}, {1100, 56.5, 3000}, {1300, 56.5, 2000}, {1500, 52.5, 0}};
  roadCurvesCalculation road;
  ProfileOutputs o;
  const size_t n = std::size(points);
  for (size_t i = 0; i < n; ++i) {
    road.addBPPoint(bp(std::to_string(int(points[i].station)), points[i].z, points[i].r,
                       i == 0 || i + 1 == n ? 0 : 1));
    if (i >= 2) ASSERT_EQ(o.convert(road), 0);
  }
  ql_test::PythonOracle oracle;
  std::ofstream out(oracle.path("profile.txt"));
  out.precision(17);
  for (const Point& p : points) out << "G " << p.station << ' ' << p.z << ' ' << p.r << '\n';
  for (const roadVerticalCurve& v : road.verticalCurves)
    out << "V " << v.curveType << ' ' << v.curveSign << ' ' << v.radius << ' ' << v.length << ' ' << v.grade
        << '\n';
  // The profile ends where the last trailing line stops, the last tangent
  // short of the end point.
  const double end = std::stod(road.verticalCurves.back().endDK);
  for (int v = 0; v <= int(end); ++v) {
    double x = 0, y = 0, z = std::nan("");
    road.calculateCoordinatesAndBearing(std::to_string(v), x, y, z);
    out << "Z " << v << ' ' << z << '\n';
  }
  out.close();
  road_test::expectOracleAgrees("profile", oracle.path("profile.txt"));
}

TEST(DesignOutline, RectangleWithACrownArc) {
  const std::vector<DesignCruveInPut> pieces = {
      {-5, 4, 5, 4, 5}, {-5, 0, 5, 0, 0}, {-5, 0, -5, 4, 0}, {5, 4, 5, 0, 0}};
  const std::vector<DesignCruveInPut> before = pieces;
  roadCurvesCalculation left, right, base;
  ASSERT_EQ(analysisDesignCurves(pieces, left, right, base), 0);
  ASSERT_EQ(pieces.size(), before.size());
  for (size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(pieces[i].x1, before[i].x1);

  ASSERT_EQ(base.roadCurves.size(), 1u);
  const roadCurve& b = base.roadCurves[0];
  EXPECT_EQ(b.startX, 5);
  EXPECT_EQ(b.endX, -5);
  EXPECT_EQ(b.startDK, 0);
  EXPECT_EQ(b.endDK, 10);

  for (auto [chain, side] : {std::pair{&left, -1}, std::pair{&right, 1}}) {
    SCOPED_TRACE(side);
    ASSERT_EQ(chain->roadCurves.size(), 2u);
    const roadCurve& wall = chain->roadCurves[0];
    const roadCurve& crown = chain->roadCurves[1];
    EXPECT_EQ(wall.curveType, 0);
    EXPECT_EQ(wall.startX, 5 * side);
    EXPECT_EQ(wall.endDK, 4);
    EXPECT_EQ(crown.curveType, 7);
    EXPECT_EQ(crown.integrationStep, 0.01);
    EXPECT_EQ(crown.turnDirection, side);
    EXPECT_NEAR(crown.endX, 0, 1e-12);
    EXPECT_NEAR(crown.endY, 9, 1e-12);  // split at the top of the circle
    EXPECT_NEAR(crown.startDK, 4, 1e-12);
    EXPECT_NEAR(crown.endDK, 4 + 5 * M_PI / 2, 1e-9);
    double x = 0, y = 0, z = 0;
    chain->calculateCoordinatesAndBearing("8", x, y, z);
    EXPECT_NEAR(std::hypot(x, y - 4), 5, 0.02);
    EXPECT_LT(x * side, 5);
  }
}

TEST(DesignOutline, EdgeCases) {
  roadCurvesCalculation left, right, base;
  EXPECT_EQ(analysisDesignCurves({}, left, right, base), -1);

  // A detached piece is dropped; a piece starting within 0.001 of the origin
  // starts the right chain through the junction rules, its mirror image
  // never joins the left chain at the axis.
  const std::vector<DesignCruveInPut> pieces = {
      {-3, -1, 3, -1, 0}, {20, 20, 25, 25, 0}, {0.0004, 0.0003, 2, 2, 0}, {-0.0004, 0.0003, -2, 2, 0}};
  ASSERT_EQ(analysisDesignCurves(pieces, left, right, base), 0);
  EXPECT_EQ(base.roadCurves.size(), 1u);
  EXPECT_TRUE(left.roadCurves.empty());
  ASSERT_EQ(right.roadCurves.size(), 1u);
  EXPECT_EQ(right.roadCurves[0].endX, 2);

  // No straight at the lowest level: no base line. The arc across the axis
  // is split, and each half joins its side's chain from the bottom.
  roadCurvesCalculation l2, r2, b2;
  ASSERT_EQ(analysisDesignCurves({{-2, 0, 2, 0, 3}, {-2, 0, -2, 5, 0}}, l2, r2, b2), 0);
  EXPECT_TRUE(b2.roadCurves.empty());
  ASSERT_EQ(l2.roadCurves.size(), 2u);
  EXPECT_EQ(l2.roadCurves[0].curveType, 0);
  EXPECT_EQ(l2.roadCurves[1].curveType, 7);
  ASSERT_EQ(r2.roadCurves.size(), 1u);
  EXPECT_EQ(r2.roadCurves[0].endX, 0);
}

}  // namespace
