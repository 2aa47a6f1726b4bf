// Circles and arcs of the toolbox: centres, swept angles, sample points, the
// on-arc test, snapping, the nearest-point searches and the trim pieces.
#include "OneToOneView.h"

#include "vectorcanvas/VectorMainipulation.h"

#include "ql_test/PythonOracle.h"

#include <omp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <random>

namespace {

using namespace KT::GraphicsVector;
using VM = VectorMainipulation;
using V = Vector3Tpl<double>;
using Points = std::vector<V>;
using CircleView = toolbox_test::OneToOneView;

// Checks the circle and arc functions of the toolbox against answers found another way: closed
// forms, a linear solve in numpy and a plain serial scan. Most inputs come from onCircle, which
// takes degrees counter-clockwise from +x and keeps the z of the centre, so an expected sample can
// be written as an angle. expectOnArc covers arcs where single positions are not compared, by
// radius and by side of the chord. Refused input is mostly checked through the false return or
// empty list, in several places also through output variables that keep their earlier values. The
// tests on the CircleView fixture hold the cases whose limits are measured in pixels, and the trim
// pieces.
V onCircle(const V& c, double r, double deg) {
  return c + V(r * std::cos(deg * M_PI / 180.0), r * std::sin(deg * M_PI / 180.0), 0.0);
}

TEST(CircleCentres, ThreePointsExactlyGiveCentreAndRadius) {
  // Height of an equilateral triangle with side 1. Its centre lies at a third of that height,
  // about 0.289, and its circumradius is 1 / sqrt(3), about 0.577. All three points have z = 1, so
  // the centre must stay in that plane.
  const double h = std::sqrt(3.0) / 2.0;
  V centre(9, 9, 9);
  double radius = 9;
  VectorMainipulation toolbox;
  ASSERT_TRUE(VM::calcCenterCircle({V(0, 0, 1), V(1, 0, 1), V(0.5, h, 1)}, centre, radius));
  EXPECT_NEAR(0.5, centre.x, 1e-12);
  EXPECT_NEAR(h / 3.0, centre.y, 1e-12);
  EXPECT_NEAR(1.0, centre.z, 1e-12);
  EXPECT_NEAR(1.0 / std::sqrt(3.0), radius, 1e-12);
  V again;
  double againRadius = 0;
  ASSERT_TRUE(toolbox.getCenterOfCircle({V(0, 0, 1), V(1, 0, 1), V(0.5, h, 1)}, again, againRadius));
  // Compared without a tolerance: the member function must give the same numbers as the static
  // one.
  EXPECT_EQ(centre, again);
  EXPECT_EQ(radius, againRadius);

  // One point too few and one too many. Both must be refused with the centre and radius left as
  // they were, which the sevens make visible.
  for (const Points& wrong : {Points{V(0, 0, 0), V(1, 0, 0)}, Points{V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(1, 1, 0)}}) {
    V c(7, 7, 7);
    double r = 7;
    EXPECT_FALSE(VM::calcCenterCircle(wrong, c, r)) << wrong.size();
    EXPECT_EQ(V(7, 7, 7), c);
    EXPECT_EQ(7.0, r);
  }
  // Points on one line: true, with a centre that is not finite.
  ASSERT_TRUE(VM::calcCenterCircle({V(0, 0, 0), V(1, 1, 0), V(2, 2, 0)}, centre, radius));
  // One non-finite coordinate is enough. Since the call returns true here, a caller cannot rely on
  // the return value alone to rule out points on a line.
  EXPECT_FALSE(std::isfinite(centre.x) && std::isfinite(centre.y) && std::isfinite(centre.z));
}

TEST(CircleCentres, RandomTriplesAgreeWithNumpy) {
  std::mt19937 rng(161);
  std::uniform_real_distribution<double> unit(-10.0, 10.0);
  ql_test::PythonOracle oracle;
  // The numbers are written with 17 significant digits, enough for a double to read back
  // unchanged, so numpy solves the very same triples.
  std::ofstream in(oracle.path("points.txt"));
  in << std::setprecision(17);
  std::vector<std::pair<V, double>> found;
  for (int i = 0; i < 200; ++i) {
    Points p = {V(unit(rng), unit(rng), unit(rng)), V(unit(rng), unit(rng), unit(rng)), V(unit(rng), unit(rng), unit(rng))};
    V c;
    double r = 0;
    ASSERT_TRUE(VM::calcCenterCircle(p, c, r));
    found.emplace_back(c, r);
    // Nine numbers to a line, point after point, which the script reshapes into a 3 by 3 array
    // with one point per row.
    for (const V& q : p)
      in << q.x << ' ' << q.y << ' ' << q.z << ' ';
    in << '\n';
  }
  // Closing flushes the stream; without it the script could read a file that lacks its last lines.
  in.close();
  // The script finds the centre from three linear equations. Two say that it is equally far from
  // p0 and p1, and from p0 and p2; the third, with the normal n, keeps it in the plane of the
  // points. The radius is then its distance to p0.
  ASSERT_EQ(0, oracle.run(R"(
import numpy as np
with open("out.txt", "w") as out:
    for line in open("points.txt"):
        p = np.array([float(s) for s in line.split()]).reshape(3, 3)
        n = np.cross(p[1] - p[0], p[2] - p[0])
        a = np.array([2 * (p[1] - p[0]), 2 * (p[2] - p[0]), n])
        b = np.array([p[1] @ p[1] - p[0] @ p[0], p[2] @ p[2] - p[0] @ p[0], n @ p[0]])
        c = np.linalg.solve(a, b)
        out.write("%.17g %.17g %.17g %.17g\n" % (c[0], c[1], c[2], np.linalg.norm(c - p[0])))
)")) << oracle.log();
  std::ifstream out(oracle.path("out.txt"));
  for (const auto& [c, r] : found) {
    V want;
    double wantRadius;
    ASSERT_TRUE(out >> want.x >> want.y >> want.z >> wantRadius);
    // Triples that are almost on one line give a very large circle, where rounding errors grow
    // with the radius. The tolerance grows along with it, but does not shrink below 1e-9 for small
    // circles.
    const double scale = std::max(1.0, wantRadius);
    EXPECT_NEAR(want.x, c.x, 1e-9 * scale);
    EXPECT_NEAR(want.y, c.y, 1e-9 * scale);
    EXPECT_NEAR(want.z, c.z, 1e-9 * scale);
    EXPECT_NEAR(wantRadius, r, 1e-9 * scale);
  }
}

TEST(CircleArcs, SweptAngles) {
  const V c(1, 2, 0);
  struct Case {
    const char* what;
    Points arc;
    double want;
  };
  // The angle between the end points alone is ambiguous, so the middle point decides. From 0 to
  // 270 degrees the smaller angle is 90; the middle at 135 lies outside it, so the sweep is 360 -
  // 90 = 270. A clockwise arc still gives a positive angle, and a list of two points gives 0.
  const Case cases[] = {
      {"half circle, middle on it", {onCircle(c, 5, 0), onCircle(c, 5, 90), onCircle(c, 5, 180)}, M_PI},
      {"quarter", {onCircle(c, 5, 0), onCircle(c, 5, 45), onCircle(c, 5, 90)}, M_PI / 2},
      {"three quarters: middle outside the smaller angle", {onCircle(c, 5, 0), onCircle(c, 5, 135), onCircle(c, 5, 270)}, 1.5 * M_PI},
      {"clockwise quarter", {onCircle(c, 5, 90), onCircle(c, 5, 45), onCircle(c, 5, 0)}, M_PI / 2},
      {"two points", {onCircle(c, 5, 0), onCircle(c, 5, 90)}, 0.0},
  };
  for (const Case& k : cases)
    EXPECT_NEAR(k.want, VM::calcArcAngle(c, 5, k.arc), 1e-9) << k.what;
}

// Every sample on the circle and on the middle's side of the chord.
void expectOnArc(const Points& samples, const V& c, double r, const V& s, const V& m, const V& e, const char* what) {
  // The sign of the z of the cross product tells the side of the chord. With s = (10, 0), e =
  // (-10, 0) and m = (0, 10) it is -200 for m and +200 for a sample at (0, -10), so their product
  // is negative and the sample fails. End points give about 0, hence the small negative bound.
  // This works only for arcs in a plane of constant z.
  const V chord = e - s;
  const double midSide = chord.cross(m - s).z;
  for (const V& p : samples) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << what;
    EXPECT_NEAR(r, (p - c).norm(), 1e-9) << what;
    EXPECT_GE(chord.cross(p - s).z * midSide, -1e-9) << what;
  }
}

TEST(CircleArcs, SamplesFollowTheArcThroughItsMiddle) {
  const V c(3, -4, 2);
  const V s = onCircle(c, 10, 20);
  // Count 4: start, the points at 1/4 and 2/4 of the sweep, end.
  const Points four = VM::createCircularArcPoints(s, onCircle(c, 10, 60), onCircle(c, 10, 100), 4);
  ASSERT_EQ(4u, four.size());
  EXPECT_EQ(s, four[0]);
  // The sweep from 20 to 100 degrees is 80, so a step is 20 and the inner points lie at 40 and 60.
  // There is none at 80: the last gap is twice as wide as the others.
  EXPECT_NEAR(0.0, (four[1] - onCircle(c, 10, 40)).norm(), 1e-9);
  EXPECT_NEAR(0.0, (four[2] - onCircle(c, 10, 60)).norm(), 1e-9);
  EXPECT_EQ(onCircle(c, 10, 100), four[3]);

  struct Case {
    const char* what;
    double s, m, e;
    bool direct;  // counter-clockwise from s to e, so point i lies at i / 73 of e - s
  };
  // "large" also runs counter-clockwise, but its end is written as 0, not 360. Then e - s would be
  // -10 instead of 350, so its direct flag must stay false.
  const Case cases[] = {
      {"small", 10, 15, 30, true},
      {"large", 10, 200, 0, false},
      {"clockwise large", 0, 200, 10, false},
      {"exact half", 0, 90, 180, true},
      {"exact half clockwise", 180, 90, 0, false},
      // On either side of the switch from interpolation to turning.
      {"nearly half", 0, 90, 179.999, true},
      {"just off half", 0, 90, 179.9, true},
  };
  for (const Case& k : cases) {
    const V a = onCircle(c, 10, k.s), m = onCircle(c, 10, k.m), b = onCircle(c, 10, k.e);
    const Points samples = VM::createCircularArcPoints(a, m, b, 73);
    ASSERT_EQ(73u, samples.size()) << k.what;
    EXPECT_EQ(a, samples.front()) << k.what;
    EXPECT_EQ(b, samples.back()) << k.what;
    expectOnArc(samples, c, 10, a, m, b, k.what);
    // Stops at 71, because sample 72 is the end point itself and not the point at 72/73 of the
    // sweep.
    for (int i = 1; k.direct && i < 72; ++i)
      EXPECT_NEAR(0.0, (samples[i] - onCircle(c, 10, k.s + (k.e - k.s) * i / 73.0)).norm(), 1e-9) << k.what << i;
  }
  // An exact half circle runs through its middle.
  const Points half = VM::createCircularArcPoints(onCircle(c, 10, 0), onCircle(c, 10, 90), onCircle(c, 10, 180), 4);
  // With count 4 a step is 45 degrees, so index 2 falls on 90.
  EXPECT_NEAR(0.0, (half[2] - onCircle(c, 10, 90)).norm(), 1e-9);

  EXPECT_TRUE(VM::createCircularArcPoints(s, onCircle(c, 10, 60), onCircle(c, 10, 100), 0).empty());
  EXPECT_TRUE(VM::createCircularArcPoints(s, onCircle(c, 10, 60), onCircle(c, 10, 100), -3).empty());
  // Points on one line: evenly along them, no NaN.
  const Points line = VM::createCircularArcPoints(V(0, 0, 0), V(1, 0, 0), V(4, 0, 0), 4);
  ASSERT_EQ(4u, line.size());
  EXPECT_EQ(V(0, 0, 0), line[0]);
  // Quarter steps along the length of 4 give 1 and 2, then comes the end at 4: the same spacing as
  // on an arc.
  EXPECT_EQ(V(1, 0, 0), line[1]);
  EXPECT_EQ(V(2, 0, 0), line[2]);
  EXPECT_EQ(V(4, 0, 0), line[3]);
}

TEST(CircleArcs, SegmentSamplesStartAtTheMiddle) {
  VectorMainipulation toolbox;
  const V c(0, 0, 0);
  V s = onCircle(c, 5, 0), m = onCircle(c, 5, 200), e = onCircle(c, 5, 250);
  // Copied before the call, because the call overwrites s with the middle point.
  const V mid = m;
  const Points samples = toolbox.createCircularArcSegmentPoints(s, m, e, 11);
  EXPECT_EQ(mid, s);
  ASSERT_EQ(11u, samples.size());
  EXPECT_EQ(mid, samples.front());
  EXPECT_EQ(e, samples.back());
  // The shorter arc from mid to end.
  expectOnArc(samples, c, 5, mid, onCircle(c, 5, 225), e, "mid to end");
}

TEST(CircleArcs, CircleSamplesAndAngleArcs) {
  VectorMainipulation toolbox;
  const V c(1, 1, 0);
  const V first = onCircle(c, 2, 0);
  const Points circle = toolbox.getCircleSamplePoints(V(0, 0, 5), 4, c, first);
  // Two more points than the count asked for: the first point, then the samples at 0, 90, 180 and
  // 270 degrees, then the first point again to close the circle. The normal of length 5 shows that
  // it need not be a unit vector.
  ASSERT_EQ(6u, circle.size());
  const V want[] = {first, first, onCircle(c, 2, 90), onCircle(c, 2, 180), onCircle(c, 2, 270), first};
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(0.0, (circle[i] - want[i]).norm(), 1e-12) << i;

  const Points angle = toolbox.create2DAngelArc(onCircle(c, 3, 0), c, 90.0);
  // The start point followed by 50 samples at i/50 of the angle for i from 0 to 49. The start
  // therefore appears twice, and the last sample is at 49/50 * 90 = 88.2 degrees, short of the
  // full angle.
  ASSERT_EQ(51u, angle.size());
  EXPECT_EQ(onCircle(c, 3, 0), angle[0]);
  EXPECT_NEAR(0.0, (angle[1] - onCircle(c, 3, 0)).norm(), 1e-12);
  // Clockwise about +z, the last at 49/50 of the angle.
  EXPECT_NEAR(0.0, (angle[50] - onCircle(c, 3, -88.2)).norm(), 1e-12);
}

TEST_F(CircleView, OnArcTestAndCentresOnScreen) {
  VectorMainipulation toolbox;
  const V c(10, 20, 0);
  // The probe stops 1.5 pixels short of the circle: the arcs are deeper
  // than that.
  const Points small = {onCircle(c, 50, 60), onCircle(c, 50, 90), onCircle(c, 50, 120)};
  // Shares its end points with the small arc but goes the long way round through 270, a sweep of
  // 300 degrees. The same probe at 90 or 270 must therefore give opposite answers for the two.
  const Points large = {onCircle(c, 50, 120), onCircle(c, 50, 270), onCircle(c, 50, 60)};
  struct Case {
    const char* what;
    Points arc;
    double deg;
    bool want;
  };
  // The four-point list begins with the three valid points of the small arc and is still refused:
  // the length must be exactly three here.
  const Case cases[] = {
      {"middle of a small arc", small, 90, true},
      {"opposite the middle", small, 270, false},
      {"beside the small arc", small, 130, false},
      {"middle of a large arc", large, 270, true},
      {"in the gap of a large arc", large, 90, false},
      {"far along a large arc", large, 140, true},
      {"four-point list", {small[0], small[1], small[2], small[2]}, 90, false},
      {"two-point list", {small[0], small[1]}, 90, false},
  };
  for (const Case& k : cases)
    EXPECT_EQ(k.want, VM::isCircleArconBoundedSide(k.arc, onCircle(c, 50, k.deg))) << k.what;

  V centre(5, 5, 5);
  EXPECT_FALSE(toolbox.calccCircleCenterPoint({V(0, 0, 0), V(1, 0, 0)}, 8, centre)) << "1 pixel";
  EXPECT_FALSE(toolbox.calccCircleCenterPoint({V(0, 0, 0), V(10, 0, 0)}, 4, centre)) << "type 4";
  EXPECT_FALSE(toolbox.calccCircleCenterPoint({V(0, 0, 0), V(1, 1, 0), V(2, 2, 0)}, 6, centre)) << "on a line";
  EXPECT_FALSE(toolbox.calccCircleCenterPoint({V(0, 0, 0)}, 7, centre)) << "one point";
  // Checked once after the four refusals, so none of them may have written to the centre.
  EXPECT_EQ(V(5, 5, 5), centre);
  // A radius of 1 pixel was refused above and about 1.41 is accepted. For type 8 the first point
  // is the centre.
  ASSERT_TRUE(toolbox.calccCircleCenterPoint({V(3, 4, 0), V(4, 5, 0)}, 8, centre)) << "sqrt 2 pixels";
  EXPECT_EQ(V(3, 4, 0), centre);
  // Type 7 takes the two points as ends of a diameter, so the centre is their midpoint: ((-6 + 6)
  // / 2, (2 + 10) / 2) = (0, 6).
  ASSERT_TRUE(toolbox.calccCircleCenterPoint({V(-6, 2, 0), V(6, 10, 0)}, 7, centre));
  EXPECT_EQ(V(0, 6, 0), centre);
  ASSERT_TRUE(toolbox.calccCircleCenterPoint(large, 3, centre));
  EXPECT_NEAR(0.0, (centre - c).norm(), 1e-3);
  ASSERT_TRUE(toolbox.calccCircleCenterPoint(small, 6, centre));
  EXPECT_NEAR(0.0, (centre - c).norm(), 1e-3);
}

TEST(CircleSearches, NearestPointIsTheSerialAnswerOnAnyThreadCount) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(-100.0, 100.0);
  Points list;
  for (int i = 0; i < 5000; ++i)
    list.emplace_back(unit(rng), unit(rng), unit(rng));
  const V from(1.5, -2.5, 3.5);
  size_t serial = 0;
  for (size_t i = 1; i < list.size(); ++i)
    if (VM::calcDistance(from, list[i]) < VM::calcDistance(from, list[serial]))
      serial = i;
  // Kept so that the thread count can be put back after the loop and later tests do not run with 4
  // threads.
  const int before = omp_get_max_threads();
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    // The argument is both the query and the result, so each round has to start again from the
    // original point.
    V p = from;
    ASSERT_TRUE(VM::calcPointNearestPoints(p, list));
    EXPECT_EQ(list[serial], p) << threads << " threads";
  }
  omp_set_num_threads(before);
  V untouched(1, 2, 3);
  EXPECT_FALSE(VM::calcPointNearestPoints(untouched, {}));
  EXPECT_EQ(V(1, 2, 3), untouched);
}

TEST(CircleSearches, OnCircleWithinTheSnappingDistance) {
  VectorMainipulation toolbox;
  const Points samples = toolbox.getCircleSamplePoints(V(0, 0, 1), 200, V(0, 0, 0), V(10, 0, 0));
  // The first sample is exactly (10, 0, 0), so the probes lie 0.0299 and 0.0301 from it and
  // enclose a limit of 0.03.
  EXPECT_TRUE(VM::isOnCircleSegment(V(10.0299, 0, 0), samples));
  EXPECT_FALSE(VM::isOnCircleSegment(V(10.0301, 0, 0), samples));
  EXPECT_FALSE(VM::isOnCircleSegment(V(10, 0, 0), {}));

  // Snapping onto arcs and circles: the nearest of 200 samples.
  const Points arc = {V(10, 0, 0), V(0, 10, 0), V(-10, 0, 0)};
  V p(0, 12, 0);
  ASSERT_TRUE(VM::calcPointOnCircleArcSegmentPoint(p, arc));
  // 200 samples over a half circle of radius 10 are about 10 * pi / 200 = 0.157 apart. The nearest
  // one may miss the top by some 0.08 in x, while y hardly changes.
  EXPECT_NEAR(0.0, p.x, 0.2);
  EXPECT_NEAR(10.0, p.y, 1e-2);
  // The second point lies just below the start of the arc, outside its sweep, and must snap to
  // that start. This overload moves the points of the list in place.
  Points many = {V(0, 12, 0), V(12, -0.1, 0)};
  ASSERT_TRUE(VM::calcPointOnCircleArcSegmentPoint(many, arc));
  EXPECT_EQ(V(10, 0, 0), many[1]);
  EXPECT_FALSE(VM::calcPointOnCircleArcSegmentPoint(many, Points{arc[0], arc[1]}));
  Points none;
  EXPECT_FALSE(VM::calcPointOnCircleArcSegmentPoint(none, arc));

  struct Case {
    int type;
    Points circle;
    bool ok;
  };
  // The first three rows describe the same circle, radius 10 about the origin: by three points on
  // it, by a diameter, and by centre and rim point. Type 5 must be refused.
  const Case cases[] = {
      {6, {V(10, 0, 0), V(0, 10, 0), V(-10, 0, 0)}, true},
      {7, {V(10, 0, 0), V(-10, 0, 0)}, true},
      {8, {V(0, 0, 0), V(10, 0, 0)}, true},
      {5, {V(0, 0, 0), V(10, 0, 0)}, false},
  };
  for (const Case& k : cases) {
    Points pts = {V(0, -13, 0), V(7, 7, 0)};
    EXPECT_EQ(k.ok, toolbox.calcPointOnCircleSegmentPoint(pts, k.type, k.circle, QVector3D(0, 0, 1))) << k.type;
    if (!k.ok)
      continue;
    for (const V& q : pts)
      EXPECT_NEAR(10.0, q.norm(), 1e-9) << k.type;
    // Samples on the full circle are about 0.31 apart, so the nearest is at most 0.16 to the side
    // of the lowest point. That lifts y by only about 0.16 * 0.16 / 20 = 0.0013.
    EXPECT_NEAR(-10.0, pts[0].y, 0.01) << k.type;
  }
}

TEST_F(CircleView, TrimPiecesKeepWhatTheOtherArcDoesNotCover) {
  VectorMainipulation toolbox;
  const V c(0, 0, 0);
  const Points arcA = {onCircle(c, 100, 0), onCircle(c, 100, 90), onCircle(c, 100, 180)};
  const Points apart = {V(300, 0, 0), V(320, 20, 0), V(340, 0, 0)};
  // For arcs that do not meet, the list form returns no pieces while the flat form returns all
  // 1000 samples. An empty list therefore does not mean that the arc was fully covered.
  EXPECT_TRUE(toolbox.createAcrSourceRemoveArcList(arcA, apart).empty());
  EXPECT_EQ(1000u, toolbox.createAcrSourceRemoveArc(arcA, apart).size());

  // A second arc of the same circle over 60 .. 120 degrees covers the
  // middle of A.
  const Points arcB = {onCircle(c, 100, 60), onCircle(c, 100, 90), onCircle(c, 100, 120)};
  const Points kept = toolbox.createAcrSourceRemoveArc(arcA, arcB);
  // B covers 60 of the 180 degrees of A, a third, so about 667 of the 1000 samples should remain.
  EXPECT_LT(kept.size(), 700u);
  EXPECT_GT(kept.size(), 600u);
  for (const V& p : kept) {
    const double deg = std::atan2(p.y, p.x) * 180.0 / M_PI;
    EXPECT_TRUE(deg < 60.0 || deg > 120.0) << deg;
  }
  const auto pieces = toolbox.createAcrSourceRemoveArcList(arcA, arcB);
  ASSERT_EQ(2u, pieces.size());
  for (const Points& piece : pieces)
    EXPECT_GT(piece.size(), 9u);
  // The pieces come in the direction of A: the first begins at its start point and the second
  // finishes at its end point.
  EXPECT_EQ(arcA[0], pieces[0].front());
  EXPECT_EQ(arcA[2], pieces[1].back());
  EXPECT_LT(std::atan2(pieces[0].back().y, pieces[0].back().x) * 180.0 / M_PI, 60.0);
  EXPECT_GT(std::atan2(pieces[1].front().y, pieces[1].front().x) * 180.0 / M_PI, 120.0);

  // A cover that reaches the end leaves one piece.
  const Points toEnd = {onCircle(c, 100, 150), onCircle(c, 100, 170), onCircle(c, 100, 190)};
  // The cover runs from 150 to 190 degrees, past the end of A at 180, so only the part before 150
  // is left.
  EXPECT_EQ(1u, toolbox.createAcrSourceRemoveArcList(arcA, toEnd).size());

  const Points circle = toolbox.getCircleSamplePoints(V(0, 0, 1), 98, c, onCircle(c, 100, 0));
  ASSERT_EQ(100u, circle.size());
  const Points rest = toolbox.createAcrSourceRemoveCircle(circle, arcB);
  EXPECT_LT(rest.size(), circle.size());
  // B covers a sixth of the circle, about 17 of the 100 points, which leaves about 83.
  EXPECT_GT(rest.size(), 70u);
  // The first 49 points alone are too few for this function and give an empty result.
  EXPECT_TRUE(toolbox.createAcrSourceRemoveCircle(Points(circle.begin(), circle.begin() + 49), arcB).empty());
  const double nan = std::nan("");
  // A cutting arc with a NaN in its middle point gives an empty result, not the uncut samples of
  // A.
  EXPECT_TRUE(toolbox.createAcrSourceRemoveArc(arcA, {arcB[0], V(nan, 0, 0), arcB[2]}).empty());
}

}  // namespace
