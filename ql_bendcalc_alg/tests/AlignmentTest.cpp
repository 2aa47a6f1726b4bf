// Horizontal elements, evaluation at a station and the foot-point search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include "RoadTestSupport.h"
#include "ql_bendcalc_alg/roadCurvesCalculation.h"
#include "ql_test/PythonOracle.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::string station(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

TEST(AlignmentBuilders, StraightsAndArcsThroughTwoPoints) {
  roadCurvesCalculation road;
  road.inputLine(0, 100, 0, 0, 0);
  const roadCurve& line = road.roadCurves.back();
  EXPECT_EQ(line.curveType, 0);
  EXPECT_DOUBLE_EQ(line.endX, 100);
  EXPECT_DOUBLE_EQ(line.endY, 0);
  EXPECT_EQ(line.startBearing, 0);
  EXPECT_EQ(line.endBearing, 0);
  double x = -1, y = -1, z = 7;
  EXPECT_EQ(road.calculateCoordinatesAndBearing("50", x, y, z), 0);
  EXPECT_DOUBLE_EQ(x, 50);
  EXPECT_DOUBLE_EQ(y, 0);
  EXPECT_EQ(z, 7);  // no vertical element: the elevation stays

  road.inputLineCoor(100, 100, 0, 103, 4);
  EXPECT_DOUBLE_EQ(road.roadCurves.back().length, 5);
  EXPECT_DOUBLE_EQ(road.roadCurves.back().endDK, 105);
  EXPECT_DOUBLE_EQ(road.roadCurves.back().startBearing, std::atan2(4, 3));

  struct ArcCase {
    int turn;
    double x1, y1, x2, y2;
    double cx, cy, startBearing, endBearing;
  };
  const ArcCase cases[] = {
      {1, 0, 0, 10, 10, 0, 10, 0, M_PI / 2},
      {-1, 0, 0, 10, 10, 10, 0, M_PI / 2, 0},
      // Turning through the zero direction: from 7π/4 to π/4.
      {1, 0, 0, 10 * std::sqrt(2.0), 0, 5 * std::sqrt(2.0), 5 * std::sqrt(2.0), 7 * M_PI / 4, M_PI / 4},
  };
  for (const ArcCase& c : cases) {
    SCOPED_TRACE(c.turn);
    roadCurvesCalculation arcs;
    arcs.inputCurveCoor(0, c.x1, c.y1, c.x2, c.y2, 10, c.turn);
    const roadCurve& arc = arcs.roadCurves.back();
    EXPECT_EQ(arc.curveType, 1);
    EXPECT_EQ(arc.turnDirection, c.turn);
    EXPECT_NEAR(arc.startBearing, c.startBearing, 1e-12);
    EXPECT_NEAR(arc.endBearing, c.endBearing, 1e-12);
    EXPECT_NEAR(arc.length, 5 * M_PI, 1e-9);
    EXPECT_NEAR(arc.endDK, 5 * M_PI, 1e-9);
    // The centre lies at the radius from both ends, on the side of the turn.
    EXPECT_NEAR(std::hypot(arc.startX - c.cx, arc.startY - c.cy), 10, 1e-9);
    EXPECT_NEAR(std::hypot(arc.endX - c.cx, arc.endY - c.cy), 10, 1e-9);
    // Evaluated at its end, the arc reaches the second point.
    double x = 0, y = 0, z = 0;
    arcs.calculateCoordinatesAndBearing(station(arc.endDK), x, y, z);
    EXPECT_NEAR(std::hypot(x - c.x2, y - c.y2), 0, 3e-4);
  }
  // A radius shorter than half the chord gives no arc, and says so in NaN.
  roadCurvesCalculation tooShort;
  tooShort.inputCurveCoor(0, 0, 0, 30, 0, 10, 1);
  EXPECT_TRUE(std::isnan(tooShort.roadCurves.back().length));
}

TEST(AlignmentBuilders, CurveKindsAndTheArcEndOnItsCircle) {
  roadCurvesCalculation road;
  road.inputCurve(0, 40, 0, 0, 100, 1, 0);
  road.inputInTransitionCurve(40, 60, 0, 0, 100, 1, 0);
  road.inputOutTransitionCurve(60, 80, 0, 0, 100, -1, 0);
  road.inputIncompleteTransitionCurve(80, 110, 0, 0, 200, 100, 1, 0);
  const int kinds[] = {1, 2, 3, 4};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(road.roadCurves[i].curveType, kinds[i]) << i;
  EXPECT_EQ(road.roadCurves[1].startCurvature, 0);
  EXPECT_EQ(road.roadCurves[1].endCurvature, 0.01);
  EXPECT_EQ(road.roadCurves[2].endCurvature, 0);
  EXPECT_TRUE(std::isinf(road.roadCurves[2].endRadius));
  EXPECT_EQ(road.roadCurves[3].integrationStep, 0.0001);

  // An arc of no length stays finite (one step is still taken).
  roadCurvesCalculation point;
  point.inputCurve(5, 5, 1, 1, 100, 1, 0);
  EXPECT_NEAR(point.roadCurves[0].endX, 1 + 1e-4, 1e-9);
  EXPECT_TRUE(std::isfinite(point.roadCurves[0].endY));

  // The arc of radius 100 and length 40 about the centre (0, 100).
  const roadCurve& arc = road.roadCurves[0];
  const double h = arc.integrationStep;
  EXPECT_LT(std::hypot(arc.endX - 100 * std::sin(0.4), arc.endY - 100 * (1 - std::cos(0.4))), 3 * h);
  EXPECT_NEAR(arc.endBearing, 0.4, 3 * h / 100);
}

// The integration's own steps, seen with a step of 1 m: each step turns by
// the curvature at its start, then moves; a station 2 m in takes the steps
// at 0, 1 and 2 m, so the last one passes it.
TEST(AlignmentBuilders, IntegrationStepsTurnFirstAndMayPassTheStation) {
  roadCurve e;
  e.startDK = 10;
  e.endDK = 14;
  e.length = 4;
  e.startX = 1;
  e.startY = 2;
  e.startBearing = 0;
  e.startCurvature = 0.1;
  e.endCurvature = 0.3;
  e.curveType = 4;
  e.turnDirection = 1;
  e.integrationStep = 1;
  roadCurvesCalculation road;
  road.addRoadCurves(e);
  double x = 0, y = 0, z = 0;
  const double th = road.calculateCoordinatesAndBearing("12", x, y, z);
  EXPECT_NEAR(th, 0.45, 1e-15);
  EXPECT_NEAR(x, 1 + std::cos(0.1) + std::cos(0.25) + std::cos(0.45), 1e-14);
  EXPECT_NEAR(y, 2 + std::sin(0.1) + std::sin(0.25) + std::sin(0.45), 1e-14);
  // Turning -1 mirrors the directions; a station at the start still steps once.
  road.roadCurves[0].turnDirection = -1;
  EXPECT_NEAR(road.calculateCoordinatesAndBearing("10", x, y, z), -0.1, 1e-15);
  EXPECT_NEAR(y, 2 - std::sin(0.1), 1e-14);
}

// The integrated points of transitions and an arc against the Fresnel
// integrals of the clothoid: positions within 1 mm, directions 1e-5 rad.
TEST(AlignmentBuilders, TransitionsMatchTheClothoidOfFresnel) {
  struct Case {
    double r1, r2, length;
    int turn;
    double bearing;
  };
  const Case cases[] = {{kInf, 100, 20, 1, 0.3}, {100, kInf, 20, -1, 2.0}, {200, 100, 30, 1, 5.5}, {100, 100, 25, -1, 1.0}};
  ql_test::PythonOracle oracle;
  std::ofstream out(oracle.path("points.txt"));
  out.precision(17);
  for (const Case& c : cases) {
    roadCurvesCalculation road;
    road.inputIncompleteTransitionCurve(1000, 1000 + c.length, 10, -20, c.r1, c.r2, c.turn, c.bearing);
    const roadCurve& e = road.roadCurves.back();
    for (int i = 1; i <= 10; ++i) {
      const double s = c.length * i / 10.0 - 0.37 * (i % 3);
      double x = 0, y = 0, z = 0;
      const double th = road.calculateCoordinatesAndBearing(station(1000 + s), x, y, z);
      out << e.startCurvature << ' ' << e.endCurvature << ' ' << c.length << ' ' << c.turn << " 10 -20 "
          << c.bearing << ' ' << s << ' ' << x << ' ' << y << ' ' << th << '\n';
    }
  }
  out.close();
  road_test::expectOracleAgrees("clothoid", oracle.path("points.txt"));
}

TEST(AlignmentEvaluation, OutsideEmptyAndSecondPassStations) {
  roadCurvesCalculation empty;
  double x = 3, y = 4, z = 5;
  EXPECT_EQ(empty.calculateCoordinatesAndBearing("10", x, y, z), -99);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 4);
  EXPECT_EQ(z, 5);
  std::string found = "unchanged";
  EXPECT_EQ(empty.vdApproachMethod("0", 1, 1, found), -99);
  EXPECT_EQ(found, "unchanged");
  EXPECT_EQ(empty.calculateDKfromCoordinates(1, 1), "-1");

  roadCurvesCalculation road;
  road.inputLine(0, 100, 0, 0, 0);
  road.inputCurve(100, 150, 100, 0, 50, 1, 0);
  const roadCurve& arc = road.roadCurves.back();
  for (const char* beyond : {"151", "5000", "-3"}) {
    const double th = road.calculateCoordinatesAndBearing(beyond, x, y, z);
    EXPECT_EQ(x, arc.endX) << beyond;
    EXPECT_EQ(y, arc.endY);
    EXPECT_EQ(th, arc.endBearing);
  }

  // A long chain from 90 back to 80: the second-pass station 085 lies 95 m
  // from the start, so it evaluates along the straight's own direction past
  // its end at 90.
  roadCurvesCalculation chained;
  chained.inputLine(0, 90, 0, 0, 0);
  chained.setBrokenChainSet([] {
    BrokenChainSet s;
    s.addChain({2, 90, 80});
    return s;
  }());
  EXPECT_EQ(chained.calculateCoordinatesAndBearing("085", x, y, z), 0);
  EXPECT_DOUBLE_EQ(chained.roadCurves.back().endX, 90);
  EXPECT_DOUBLE_EQ(x, 95);
  EXPECT_DOUBLE_EQ(y, 0);
}

TEST(AlignmentEvaluation, ElevationOfGradeLinesAndBothCurveHalves) {
  roadCurvesCalculation road;
  road.inputLine(0, 300, 0, 0, 0);
  road.verticalCurves = {
      {"0.000000", "100.000000", 50.0, 52.0, 100, 0.02, 0, 0, 0},
      {"100.000000", "140.000000", 52.0, 52.8, 40, 0.02, 2000, 5, -1},
      {"140.000000", "180.000000", 53.2, 52.0, 40, -0.03, 2000, 6, -1},
  };
  ql_test::PythonOracle oracle;
  std::ofstream out(oracle.path("heights.txt"));
  out.precision(17);
  for (double v : {0.0, 37.5, 100.0, 100.25, 121.0, 139.9, 140.0, 155.5, 180.0}) {
    double x = 0, y = 0, z = -1;
    road.calculateCoordinatesAndBearing(station(v), x, y, z);
    // The first vertical element holding the station.
    const roadVerticalCurve* vc = nullptr;
    for (const auto& e : road.verticalCurves) {
      if (std::stod(e.startDK) <= v && v <= std::stod(e.endDK)) {
        vc = &e;
        break;
      }
    }
    ASSERT_NE(vc, nullptr);
    out << vc->curveType << ' ' << vc->curveSign << ' ' << vc->radius << ' ' << vc->length << ' '
        << vc->startElevation << ' ' << vc->grade << ' ' << v - std::stod(vc->startDK) << ' ' << z << '\n';
  }
  out.close();
  road_test::expectOracleAgrees("elevation", oracle.path("heights.txt"));
  double x = 0, y = 0, z = -1;
  road.calculateCoordinatesAndBearing("250", x, y, z);
  EXPECT_EQ(z, -1);  // outside every vertical element
}

// A straight of 100 m along +x, then an arc of radius 50 turning towards +y
// (centre (100, 50)) for 60 m.
roadCurvesCalculation straightThenArc() {
  roadCurvesCalculation road;
  road.inputLine(0, 100, 0, 0, 0);
  road.inputCurve(100, 160, 100, 0, 50, 1, 0);
  return road;
}

TEST(FootPointSearch, StationsAndOffsetsAgainstTheClosedForm) {
  const roadCurvesCalculation road = straightThenArc();
  struct Case {
    double x, y;
    double station, offset;
  };
  const double t = 0.6;  // 30 m into the arc
  const Case cases[] = {
      {40, -5, 40, -5},
      {40, 5, 40, 5},
      // Inside the arc each step along the tangent falls short of the foot,
      // so the walk closes in on it from behind.
      {100 + 45 * std::sin(t), 50 - 45 * std::cos(t), 130, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.station);
    std::string found;
    const double offset = road.vdApproachMethod("0.000000", c.x, c.y, found);
    EXPECT_NEAR(std::stod(found), c.station, 1e-3);
    EXPECT_NEAR(offset, c.offset, 1e-3);
    // The argument order of the station lookup is (y, x).
    EXPECT_NEAR(std::stod(road.calculateDKfromCoordinates(c.y, c.x)), c.station, 1e-3);
  }
}

TEST(FootPointSearch, BehindTheStartAndBeyondTheEnd) {
  const roadCurvesCalculation road = straightThenArc();
  std::string found;
  EXPECT_NEAR(road.vdApproachMethod("0.000000", -10, 3, found), 3, 1e-12);
  EXPECT_EQ(found, "0.000000");

  // Beyond the arc's end the evaluation keeps giving the end point; the
  // search stops at the last end station with the offset measured there.
  const roadCurve& arc = road.roadCurves.back();
  const double px = arc.endX + 20 * std::cos(arc.endBearing) - 2 * std::sin(arc.endBearing);
  const double py = arc.endY + 20 * std::sin(arc.endBearing) + 2 * std::cos(arc.endBearing);
  EXPECT_NEAR(road.vdApproachMethod("0.000000", px, py, found), 2, 1e-6);
  EXPECT_EQ(found, station(arc.endDK));
}

}  // namespace
