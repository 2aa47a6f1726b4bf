// Exact crossings of circles and arcs with each other and with straight
// pieces, on the one-to-one view, against sympy's exact algebra.
#include "OneToOneView.h"

#include "vectorcanvas/VectorMainipulation.h"

#include "ql_test/PythonOracle.h"
#include "ql_test/Screenshot.h"

#include <QImage>
#include <QPainter>

#include <QtGlobal>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace KT::GraphicsVector;
using VM = VectorMainipulation;
using V = Vector3Tpl<double>;
using Points = std::vector<V>;
using CircleCrossings = toolbox_test::OneToOneView;

// The angle is in degrees, counter-clockwise from the x axis, and z is taken over from the centre.
// Radius 10 about the origin at 90 degrees gives (0, 10, 0), up to rounding.
V onRound(const V& c, double r, double deg) {
  return c + V(r * std::cos(deg * M_PI / 180.0), r * std::sin(deg * M_PI / 180.0), 0.0);
}

// Points compared as sets, in x then y order, to 1e-3 (results come back
// through the float reduction of the view).
void expectSamePoints(Points want, Points got, const std::string& what) {
  // Crossings of mirrored curves often share their x and differ only in its last digits. Treating
  // x values within 1e-6 as equal lets y decide, so (5, -8.66) comes before (5, 8.66) in both
  // lists.
  auto order = [](const V& a, const V& b) { return a.x < b.x - 1e-6 || (std::fabs(a.x - b.x) <= 1e-6 && a.y < b.y); };
  std::sort(want.begin(), want.end(), order);
  std::sort(got.begin(), got.end(), order);
  // The loop needs lists of equal length. A failed assertion leaves only this helper, so the
  // calling test goes on with its next case.
  ASSERT_EQ(want.size(), got.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(want[i].x, got[i].x, 1e-3) << what << " point " << i;
    EXPECT_NEAR(want[i].y, got[i].y, 1e-3) << what << " point " << i;
  }
}

// The message handler of Qt's debug stream, collected.
QStringList* capturedLines = nullptr;
// Qt takes a plain function as handler, which cannot capture anything, so the target list is
// reached through the global pointer. Messages that arrive while it is null are dropped.
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
  if (capturedLines)
    capturedLines->append(text);
}

TEST_F(CircleCrossings, EdgeCases) {
  const V o(0, 0, 0);
  const Points round10 = {o, V(10, 0, 0)};  // centre (0, 0), radius 10
  // 106 degrees of the round above y = 6 (not a half circle: there the
  // on-arc test has no chord to cross).
  const Points upperArc = {V(8, 6, 0), V(0, 10, 0), V(-8, 6, 0)};
  // The lower 106 degrees of the round of radius 10 about (0, 15).
  const Points lowerArc = {V(-8, 9, 0), V(0, 5, 0), V(8, 9, 0)};
  // Two rounds of equal radius cross halfway between their centres (0, 0) and (0, 15), at y = 7.5.
  // Then x * x = 100 - 56.25 = 43.75, so x is about 6.61. This lies on both arcs: the upper one
  // covers y from 6 up, the lower one y up to 9.
  const double r75 = std::sqrt(43.75);  // x of the two rounds' crossings at y = 7.5
  // `before` is what the output list holds at the call and `want` what it holds afterwards.
  // Together they record whether a member appends, replaces or leaves the list alone, which
  // differs from member to member.
  struct Case {
    const char* what;
    std::function<bool(Points&)> run;
    Points before;
    bool result;
    Points want;
  };
  // With type 8 a circle is given by its centre and a point on it, with type 7 by the two ends of
  // a diameter, and with type 3 by three points along an arc. The return value does not always
  // tell whether points were found: an arc operand whose crossings all lie off the arc still
  // returns true with an empty list, and so does a ray that stops short of the circle.
  const Case cases[] = {
      {"circles touching from outside",
       [&](Points& out) { return VM::circleCircleIntersection(round10, 8, {V(20, 0, 0), V(30, 0, 0)}, 8, out); },
       {},
       true,
       {V(10, 0, 0)}},
      {"circles far apart",
       [&](Points& out) { return VM::circleCircleIntersection(round10, 8, {V(200, 0, 0), V(210, 0, 0)}, 8, out); },
       {V(1, 2, 3)},
       false,
       {V(1, 2, 3)}},
      {"appended to what out holds",
       [&](Points& out) { return VM::circleCircleIntersection(round10, 8, {V(10, 0, 0), V(20, 0, 0)}, 8, out); },
       {V(1, 2, 3)},
       true,
       {V(1, 2, 3), V(5, 8.660254037844386, 0), V(5, -8.660254037844386, 0)}},
      {"diameter circle crossing a round",
       [&](Points& out) { return VM::circleCircleIntersection(round10, 8, {V(0, 0, 0), V(0, 20, 0)}, 7, out); },
       {},
       true,
       {V(-8.660254037844386, 5, 0), V(8.660254037844386, 5, 0)}},
      {"arc operand with every crossing off the arc",
       [&](Points& out) { return VM::circleCircleIntersection(upperArc, 3, {V(0, -10, 0), V(0, -5, 0)}, 8, out); },
       {},
       true,
       {}},
      {"the same through the arc member",
       [&](Points& out) {
         // The last argument selects the crossings on the arc. Both lie at y = -8.75, below the
         // arc, so unlike the general member above this one returns false, and it also empties the
         // list.
         return VM::circleArcCircleIntersection(upperArc, {V(0, -10, 0), V(0, -5, 0)}, 8, out, true);
       },
       {V(1, 2, 3)},
       false,
       {}},
      {"the arc's extension",
       [&](Points& out) {
         // With false the member returns the crossings on the rest of the arc's circle. The circle
         // about (0, -10) has radius 5, so y = -(100 - 25 + 100) / 20 = -8.75 and x = ±sqrt(100 -
         // 76.5625), about ±4.84.
         return VM::circleArcCircleIntersection(upperArc, {V(0, -10, 0), V(0, -5, 0)}, 8, out, false);
       },
       {},
       true,
       {V(-4.841229182759271, -8.75, 0), V(4.841229182759271, -8.75, 0)}},
      {"round of sqrt 2 pixels, circle pair",
       [&](Points& out) { return VM::circleCircleIntersection({o, V(1, 1, 0)}, 8, {V(1, 0, 0), V(2, 1, 0)}, 8, out); },
       {},
       true,
       {V(0.5, std::sqrt(1.75), 0), V(0.5, -std::sqrt(1.75), 0)}},
      {"round of sqrt 2 pixels, segment",
       [&](Points& out) { return VM::segmentCircleIntersection(V(-5, 1, 0), V(5, 1, 0), {o, V(1, 1, 0)}, 8, out); },
       {},
       true,
       {V(-1, 1, 0), V(1, 1, 0)}},
      {"round of sqrt 2 pixels, three-point circle",
       [&](Points& out) {
         return VM::circle3CircleIntersection({V(2, 0, 0), V(1, 1, 0), V(0, 0, 0)}, {o, V(1, 1, 0)}, 8, out);
       },
       {V(1, 2, 3)},
       false,
       {}},
      {"segment ending inside",
       [&](Points& out) { return VM::segmentCircleIntersection(V(-20, 0, 0), V(0, 0, 0), round10, 8, out); },
       {V(1, 2, 3)},
       true,
       {V(-10, 0, 0)}},
      {"segment starting inside",
       [&](Points& out) { return VM::segmentCircleIntersection(V(0, 0, 0), V(20, 0, 0), round10, 8, out); },
       {},
       true,
       {V(10, 0, 0)}},
      {"segment inside",
       [&](Points& out) { return VM::segmentCircleIntersection(V(-5, 0, 0), V(5, 0, 0), round10, 8, out); },
       {V(1, 2, 3)},
       false,
       {}},
      {"segment across an arc",
       [&](Points& out) { return VM::segmentCircleIntersection(V(-20, 8, 0), V(20, 8, 0), upperArc, 3, out); },
       {},
       true,
       {V(-6, 8, 0), V(6, 8, 0)}},
      {"segment below an arc",
       [&](Points& out) { return VM::segmentCircleIntersection(V(-20, -5, 0), V(20, -5, 0), upperArc, 3, out); },
       {},
       false,
       {}},
      {"three-point segment from an end on the circle",
       [&](Points& out) { return VM::segmentCircle3Intersection(V(10, 0, 0), V(30, 0, 0), upperArc, out); },
       {V(1, 2, 3)},
       false,
       {}},
      {"three-point segment to an end on the circle",
       [&](Points& out) { return VM::segmentCircle3Intersection(V(-20, 0, 0), V(10, 0, 0), upperArc, out); },
       {},
       true,
       {V(-10, 0, 0)}},
      {"rectangle of three corners",
       [&](Points& out) {
         // A rectangle needs four corners; with three the member returns false before touching the
         // list, so the old entry stays.
         return VM::circleArcRectangleIntersection(upperArc, {V(-20, -5, 0), V(20, -5, 0), V(20, 5, 0)}, out, true);
       },
       {V(1, 2, 3)},
       false,
       {V(1, 2, 3)}},
      {"rectangle, crossings on the arc",
       [&](Points& out) {
         // The side at y = 8 meets the circle on the arc at x = ±6 and the side at y = -5 meets it
         // off the arc. The sides at x = ±20 pass outside the radius of 10.
         return VM::circleArcRectangleIntersection(
             upperArc, {V(-20, -5, 0), V(20, -5, 0), V(20, 8, 0), V(-20, 8, 0)}, out, true);
       },
       {},
       true,
       {V(-6, 8, 0), V(6, 8, 0)}},
      {"rectangle, crossings off the arc",
       [&](Points& out) {
         // The same rectangle with the opposite choice: now only the crossings at y = -5 remain,
         // with x = ±sqrt(75), about ±8.66.
         return VM::circleArcRectangleIntersection(
             upperArc, {V(-20, -5, 0), V(20, -5, 0), V(20, 8, 0), V(-20, 8, 0)}, out, false);
       },
       {},
       true,
       {V(-8.660254037844386, -5, 0), V(8.660254037844386, -5, 0)}},
      {"polyline, closed",
       [&](Points& out) {
         // The sides at y = -5 and y = 5 give two crossings each, at x = ±8.66. The old entry is
         // replaced here, while the circle pair member further up appends to it.
         return VM::polylinesCircleIntersection({V(-20, -5, 0), V(20, -5, 0), V(20, 5, 0), V(-20, 5, 0)}, true,
                                                round10, 8, out);
       },
       {V(1, 2, 3)},
       true,
       {V(-8.660254037844386, -5, 0), V(8.660254037844386, -5, 0), V(8.660254037844386, 5, 0),
        V(-8.660254037844386, 5, 0)}},
      {"polyline across an arc",
       [&](Points& out) {
         // Only the first piece, at y = 8, reaches the arc. The second runs down at x = 20,
         // outside the radius.
         return VM::polylinesCircleArcIntersection({V(-20, 8, 0), V(20, 8, 0), V(20, -5, 0)}, upperArc, out, true);
       },
       {V(1, 2, 3)},
       true,
       {V(-6, 8, 0), V(6, 8, 0)}},
      {"ray reaching the circle",
       [&](Points& out) { return VM::rayCircleIntersection(V(-30, 0, 0), V(25, 0, 0), round10, 8, out); },
       {V(1, 2, 3)},
       true,
       {V(-10, 0, 0)}},
      {"ray stopping short: nothing beyond O + D",
       [&](Points& out) { return VM::rayCircleIntersection(V(-30, 0, 0), V(15, 0, 0), round10, 8, out); },
       {},
       true,
       {}},
      {"ray turned away",
       [&](Points& out) { return VM::rayCircleIntersection(V(-30, 0, 0), V(-15, 0, 0), round10, 8, out); },
       {},
       false,
       {}},
      {"ray of no length on screen",
       [&](Points& out) { return VM::rayCircleIntersection(V(-30, 0, 0), V(0, 0, 7), round10, 8, out); },
       {V(1, 2, 3)},
       false,
       {}},
      {"arc ray of no length on screen",
       [&](Points& out) { return VM::rayCircleArcIntersection(V(-30, 0, 0), V(0, 0, 7), upperArc, out); },
       {V(1, 2, 3)},
       false,
       {}},
      {"ray through an arc",
       [&](Points& out) { return VM::rayCircleArcIntersection(V(0, -30, 0), V(0, 50, 0), upperArc, out); },
       {},
       true,
       {V(0, 10, 0)}},
      {"two arcs",
       [&](Points& out) {
         // Both crossings lie on both arcs, so asking for points on the arc keeps the two of them.
         // The next case asks for the other choice and gets nothing.
         return VM::circleArcCircleArcIntersection(upperArc, lowerArc, out, true);
       },
       {V(1, 2, 3)},
       true,
       {V(-r75, 7.5, 0), V(r75, 7.5, 0)}},
      {"two arcs, off the first",
       [&](Points& out) { return VM::circleArcCircleArcIntersection(upperArc, lowerArc, out, false); },
       {},
       false,
       {}},
  };
  for (const Case& c : cases) {
    Points out = c.before;
    EXPECT_EQ(c.result, c.run(out)) << c.what;
    expectSamePoints(c.want, out, c.what);
  }

  // These two members treat the list differently: the first keeps the old entry and adds to it,
  // the second replaces it. Callers that collect results over several calls depend on which one
  // they use.
  Points out = {V(1, 2, 3)};
  EXPECT_TRUE(VM::circleArcCircle3Intersection(upperArc, lowerArc, out, true));
  expectSamePoints({V(1, 2, 3), V(-r75, 7.5, 0), V(r75, 7.5, 0)}, out, "three-point arc member appends");
  out = {V(1, 2, 3)};
  EXPECT_TRUE(VM::circleCircle3Intersection(upperArc, lowerArc, out));
  expectSamePoints({V(-r75, 7.5, 0), V(r75, 7.5, 0)}, out, "three-point circles");
  V nearest;
  // The ray runs from the centre through p, and like every arc ray keeps
  // only crossings between its two points: p must lie beyond the arc.
  ASSERT_EQ(0, VM::calcProximityCircleArcNearestPoint(V(9, 12, 0), upperArc, nearest));
  EXPECT_NEAR(6.0, nearest.x, 0.1);
  EXPECT_NEAR(8.0, nearest.y, 0.1);
  EXPECT_NEAR(10.0, nearest.norm(), 1e-3);
  // Three ways to get no point: (3, 4) is only 5 from the centre, so the ray ends before the arc;
  // (9, -12) sends the ray through the open side; and the last three points lie on one line, so no
  // circle passes through them.
  EXPECT_EQ(-1, VM::calcProximityCircleArcNearestPoint(V(3, 4, 0), upperArc, nearest));
  EXPECT_EQ(-1, VM::calcProximityCircleArcNearestPoint(V(9, -12, 0), upperArc, nearest));
  EXPECT_EQ(-1, VM::calcProximityCircleArcNearestPoint(V(3, 4, 0), {V(0, 0, 0), V(1, 1, 0), V(2, 2, 0)}, nearest));
}

TEST_F(CircleCrossings, IdenticalCirclesAreAnErrorOnlyTheCatchingMembersSwallow) {
  const Points round10 = {V(0, 0, 0), V(10, 0, 0)};
  // Both arcs lie on the circle of radius 10 about the origin, the same one that `round10`
  // describes, so each pair below coincides whatever form it is given in.
  const Points arc = {V(10, 0, 0), V(0, 10, 0), V(-10, 0, 0)};
  const Points otherArc = {V(0, -10, 0), V(10, 0, 0), V(0, 10, 0)};
  QStringList lines;
  // The list is set before the handler is installed, and the handler is removed before the pointer
  // is cleared. The list is local, so a handler left in place with a live pointer would write to a
  // dead object after the test.
  capturedLines = &lines;
  const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
  Points out = {V(1, 2, 3)};
  // This member catches the exception itself: it returns false, empties the list and writes one
  // line to the debug stream, hence two lines for the two calls.
  EXPECT_FALSE(VM::circleCircleIntersection(round10, 8, round10, 8, out));
  EXPECT_TRUE(out.empty());
  out = {V(1, 2, 3)};
  EXPECT_FALSE(VM::circleCircleIntersection(arc, 3, round10, 8, out));
  EXPECT_TRUE(out.empty());
  qInstallMessageHandler(previous);
  capturedLines = nullptr;
  ASSERT_EQ(2, lines.size());
  EXPECT_TRUE(lines[0].contains("circleCircleIntersection")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].contains("error! exception")) << lines[0].toStdString();

  // These members let the exception through, so a caller that may pass coinciding circles has to
  // catch it.
  EXPECT_THROW(VM::circle3CircleIntersection(arc, round10, 8, out), std::exception);
  EXPECT_THROW(VM::circleCircle3Intersection(arc, otherArc, out), std::exception);
  EXPECT_THROW(VM::circleArcCircleIntersection(arc, round10, 8, out, true), std::exception);
  EXPECT_THROW(VM::circleArcCircleArcIntersection(arc, otherArc, out, true), std::exception);
  EXPECT_THROW(VM::circleArcCircle3Intersection(arc, otherArc, out, false), std::exception);
}

// Random integer circles and segments (exact on this view), against the
// crossings in sympy's exact algebra (checked against sympy's geometry on
// the first cases).
TEST_F(CircleCrossings, RandomCasesEqualSympy) {
  std::mt19937 rng(1612);
  std::uniform_int_distribution<int> coordinate(-200, 200);
  std::uniform_int_distribution<int> radius(5, 100);
  ql_test::PythonOracle oracle;
  std::ofstream in(oracle.path("cases.txt"));
  std::vector<Points> found;
  std::vector<bool> hits;
  for (int i = 0; i < 2000; ++i) {
    const bool circles = i < 1000;
    const int x1 = coordinate(rng), y1 = coordinate(rng), r1 = radius(rng);
    // The declarations are evaluated from left to right, so a fixed seed gives the same sequence
    // of cases. Circle pairs draw no fourth number, which means that changing one kind of case
    // shifts the numbers of all later ones.
    int a = coordinate(rng), b = coordinate(rng), c = circles ? radius(rng) : coordinate(rng),
        d = circles ? 0 : coordinate(rng);
    // Concentric circles have distance 0, by which the script would divide, and with equal radii
    // they would be the identical circles of the test above.
    if (circles && a == x1 && b == y1)
      a += 1;  // no concentric pairs
    Points out;
    // The radius is given as a point straight to the right of the centre, which keeps all
    // coordinates whole numbers.
    const Points round = {V(x1, y1, 0), V(x1 + r1, y1, 0)};
    bool hit;
    if (circles) {
      hit = VM::circleCircleIntersection(round, 8, {V(a, b, 0), V(a + c, b, 0)}, 8, out);
      in << "C " << x1 << ' ' << y1 << ' ' << r1 << ' ' << a << ' ' << b << ' ' << c << '\n';
    } else {
      hit = VM::segmentCircleIntersection(V(a, b, 0), V(c, d, 0), round, 8, out);
      in << "S " << x1 << ' ' << y1 << ' ' << r1 << ' ' << a << ' ' << b << ' ' << c << ' ' << d << '\n';
    }
    hits.push_back(hit);
    found.push_back(out);
  }
  // Closing writes out what is still buffered; otherwise the script could read a file that lacks
  // the last cases.
  in.close();
  // The script works with exact fractions and roots and turns them into decimals only when
  // printing. For centres 10 apart and both radii 10, d2 = 100, k = 1/2 and h2 = 75, which gives
  // (5, ±8.66). A touching pair yields the same point twice, and the set reduces it to one. For
  // segments, t must lie between 0 and 1, so crossings beyond the ends are dropped.
  ASSERT_EQ(0, oracle.run(R"(
from sympy import Integer, sqrt
def circles(x1, y1, r1, x2, y2, r2):
    dx, dy = x2 - x1, y2 - y1
    d2 = dx * dx + dy * dy
    k = (r1 * r1 - r2 * r2 + d2) / (2 * d2)
    h2 = r1 * r1 - k * k * d2
    if h2 < 0:
        return []
    s = sqrt(h2 / d2)
    pts = {(x1 + k * dx - s * dy, y1 + k * dy + s * dx), (x1 + k * dx + s * dy, y1 + k * dy - s * dx)}
    return list(pts)
def segment(cx, cy, r, ax, ay, bx, by):
    ux, uy = bx - ax, by - ay
    qa = ux * ux + uy * uy
    qb = 2 * ((ax - cx) * ux + (ay - cy) * uy)
    qc = (ax - cx) ** 2 + (ay - cy) ** 2 - r * r
    disc = qb * qb - 4 * qa * qc
    if disc < 0:
        return []
    ts = {(-qb - sqrt(disc)) / (2 * qa), (-qb + sqrt(disc)) / (2 * qa)}
    return [(ax + t * ux, ay + t * uy) for t in ts if 0 <= t <= 1]
# sympy's geometry gives the same points; it takes 35-80 ms a case, so it
# checks the first cases of each kind only.
from sympy import Circle, Point2D, Segment2D
def geometry(kind, v):
    if kind == "C":
        a = Circle(Point2D(v[0], v[1]), v[2])
        b = Circle(Point2D(v[3], v[4]), v[5])
    else:
        a = Circle(Point2D(v[0], v[1]), v[2])
        b = Segment2D(Point2D(v[3], v[4]), Point2D(v[5], v[6]))
    return sorted((float(p.x), float(p.y)) for p in a.intersection(b))
checked = {"C": 0, "S": 0}
with open("out.txt", "w") as out:
    for line in open("cases.txt"):
        kind, *v = line.split()
        v = [Integer(s) for s in v]
        pts = circles(*v) if kind == "C" else segment(*v)
        if checked[kind] < 15:
            checked[kind] += 1
            mine = sorted((float(x), float(y)) for x, y in pts)
            other = geometry(kind, v)
            assert len(mine) == len(other) and all(abs(a - b) < 1e-9 for p, q in zip(mine, other) for a, b in zip(p, q)), line
        out.write(str(len(pts)) + "".join(" %.17g %.17g" % (float(x), float(y)) for x, y in pts) + "\n")
)")) << oracle.log();
  std::ifstream out(oracle.path("out.txt"));
  int crossings = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    int n;
    // Each output line holds a count and then that many coordinate pairs, in the order of the
    // cases. Stopping at a missing number keeps later cases from being compared with the wrong
    // line.
    ASSERT_TRUE(out >> n);
    Points want(n);
    for (V& p : want)
      ASSERT_TRUE(out >> p.x >> p.y);
    crossings += n;
    EXPECT_EQ(n > 0, hits[i]) << "case " << i;
    expectSamePoints(want, found[i], "case " + std::to_string(i));
  }
  RecordProperty("crossings", crossings);
  // Random cases that hardly ever cross would pass without proving much, so a minimum number of
  // crossings is demanded.
  EXPECT_GT(crossings, 500);
}

// The members keep no state: four threads at once give the serial answers.
TEST_F(CircleCrossings, ThreadsGiveTheSerialResults) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> coordinate(-100, 100);
  std::uniform_int_distribution<int> radius(5, 60);
  struct Job {
    Points a, b;
    int ta, tb;
  };
  std::vector<Job> jobs;
  for (int i = 0; i < 200; ++i) {
    const int x = coordinate(rng), y = coordinate(rng);
    Job j;
    j.a = {V(x, y, 0), V(x + radius(rng), y, 0)};
    j.ta = 8;
    const int u = coordinate(rng), w = coordinate(rng);
    // The second and third points lie 30 away from the first in directions 120 degrees apart, so
    // the three are never on one line and a circle passes through them. The same points are used
    // as type 3 and type 6 in turn.
    j.b = {V(u, w, 0), onRound(V(u, w, 0), 30, 40), onRound(V(u, w, 0), 30, 160)};
    j.tb = i % 2 ? 3 : 6;
    jobs.push_back(j);
  }
  // The jobs are only read and the results go to the list passed in, so parallel calls share no
  // writable data of the test itself. Job i fills slots 2 * i (circle pair) and 2 * i + 1
  // (segment).
  auto runAll = [&](std::vector<Points>& results) {
    results.assign(jobs.size() * 2, {});
    for (size_t i = 0; i < jobs.size(); ++i) {
      VM::circleCircleIntersection(jobs[i].a, jobs[i].ta, jobs[i].b, jobs[i].tb, results[2 * i]);
      VM::segmentCircleIntersection(jobs[i].b[0], jobs[i].b[2], jobs[i].a, jobs[i].ta, results[2 * i + 1]);
    }
  };
  std::vector<Points> serial;
  runAll(serial);
  // The outer list has its full size before the first thread starts, because each thread holds a
  // reference to its element and growing the list would move the elements.
  std::vector<std::vector<Points>> parallel(4);
  std::vector<std::thread> threads;
  for (auto& r : parallel)
    threads.emplace_back([&runAll, &r] { runAll(r); });
  // Joining comes before the comparison, so the results are complete when they are read.
  for (auto& t : threads)
    t.join();
  for (const auto& r : parallel)
    EXPECT_EQ(serial, r);
}

// Random rounds and arcs with the crossings the toolbox finds, drawn in
// window pixels (rows from the top).
TEST_F(CircleCrossings, RandomCurvesPicture) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> x(-400, 400), y(-180, 180), r(30, 120);
  std::uniform_real_distribution<double> deg(0.0, 360.0), sweep(40.0, 300.0);
  std::vector<Points> rounds;
  for (int i = 0; i < 8; ++i) {
    const V c(x(rng), y(rng), 0);
    rounds.push_back({c, c + V(r(rng), 0, 0)});
  }
  std::vector<Points> arcs;
  std::vector<std::pair<V, double>> arcCircles;
  for (int i = 0; i < 3; ++i) {
    const V c(x(rng), y(rng), 0);
    const double radius = r(rng), from = deg(rng), span = sweep(rng);
    // The arc is given by its start, its middle and its end. The middle point fixes which way
    // round it runs, which matters for sweeps above 180 degrees.
    arcs.push_back({onRound(c, radius, from), onRound(c, radius, from + span / 2), onRound(c, radius, from + span)});
    // The centre and radius are kept beside the arc because its three points do not state them,
    // and the final check needs them.
    arcCircles.emplace_back(c, radius);
  }
  Points crossings;
  for (size_t i = 0; i < rounds.size(); ++i) {
    // Starting at i + 1 takes each pair once and never pairs a round with itself, which would be
    // the case of identical circles. This member appends, so it can write straight into the common
    // list.
    for (size_t j = i + 1; j < rounds.size(); ++j)
      VM::circleCircleIntersection(rounds[i], 8, rounds[j], 8, crossings);
    for (size_t k = 0; k < arcs.size(); ++k) {
      // The arc member empties its output list, so passing `crossings` itself would lose the
      // points gathered so far.
      Points out;
      VM::circleArcCircleIntersection(arcs[k], rounds[i], 8, out, true);
      crossings.insert(crossings.end(), out.begin(), out.end());
    }
  }
  ASSERT_GT(crossings.size(), 8u);

  QImage image(toolbox_test::kViewWidth, toolbox_test::kViewHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  auto pixel = [](const V& world) {
    // The view counts y from the bottom and the image counts rows from the top, hence the
    // subtraction.
    const V w = VM::pToView2d(world);
    return QPointF(w.x, toolbox_test::kViewHeight - w.y);
  };
  painter.setPen(QPen(QColor(40, 90, 200), 2));
  for (const Points& round : rounds) {
    // The radius is measured in world units and used as pixels, which is right only because the
    // view is one to one.
    const double radius = (round[1] - round[0]).norm();
    painter.drawEllipse(pixel(round[0]), radius, radius);
  }
  painter.setPen(QPen(QColor(20, 150, 60), 3));
  for (const Points& arc : arcs) {
    const Points samples = VM::createCircularArcPoints(arc[0], arc[1], arc[2], 100);
    for (size_t i = 0; i + 1 < samples.size(); ++i)
      painter.drawLine(pixel(samples[i]), pixel(samples[i + 1]));
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::red);
  // The dots are drawn last, so no curve covers them when their pixels are checked.
  for (const V& p : crossings)
    painter.drawEllipse(pixel(p), 4.0, 4.0);
  painter.end();
  ql_test::saveScreenshot(image);

  // Every crossing lies on two of the curves, and shows as a red dot.
  for (const V& p : crossings) {
    // Arcs are checked against their full circle here; whether a point lies within the sweep is
    // not tested. Two curves must match because a crossing belongs to both.
    int on = 0;
    for (const Points& round : rounds)
      on += std::fabs((p - round[0]).norm() - (round[1] - round[0]).norm()) < 1e-3;
    for (const auto& [c, radius] : arcCircles)
      on += std::fabs((p - c).norm() - radius) < 1e-3;
    EXPECT_GE(on, 2) << p.x << " " << p.y;
    // Rounding to a whole pixel moves the position by less than one pixel, well inside the dot's
    // radius of 4, so the smoothed edge cannot affect the colour. Crossings outside the window are
    // not looked up.
    const QPoint at = pixel(p).toPoint();
    if (image.rect().contains(at))
      EXPECT_EQ(qRgb(255, 0, 0), image.pixel(at)) << p.x << " " << p.y;
  }
}

}  // namespace
