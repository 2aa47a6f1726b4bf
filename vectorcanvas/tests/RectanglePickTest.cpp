// The rectangle tests of picking: hand cases for the touching situations the
// exact kernel decides, and random cases against shapely and numpy.
#include "vectorcanvas/VectorMainipulation.h"

#include "ql_test/PythonOracle.h"

#include <QLineF>
#include <QRectF>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using VM = KT::GraphicsVector::VectorMainipulation;
using V = Vector3Tpl<double>;

const double kRectNan = std::numeric_limits<double>::quiet_NaN();

TEST(RectanglePick, HandCases) {
  // isRectIntersectRect2D: closed rectangles, corners in any order.
  struct RectCase {
    const char* what;
    V a1, b1, a2, b2;
    bool meet;
  };
  // Touching counts, and there is no tolerance: the shared edge x = 10 meets, while a gap of 1e-9
  // does not. Doubles near 10 are about 2e-15 apart, so that gap is a real one.
  const RectCase rects[] = {
      {"overlapping", {0, 0, 0}, {10, 10, 0}, {5, 5, 0}, {15, 15, 0}, true},
      {"sharing one edge", {0, 0, 0}, {10, 10, 0}, {10, 2, 0}, {20, 8, 0}, true},
      {"sharing one corner", {0, 0, 0}, {10, 10, 0}, {10, 10, 0}, {20, 20, 0}, true},
      {"corners given the other way", {10, 0, 0}, {0, 10, 0}, {20, 8, 0}, {10, 2, 0}, true},
      {"apart by 1e-9", {0, 0, 0}, {10, 10, 0}, {10 + 1e-9, 0, 0}, {20, 10, 0}, false},
      {"one inside the other", {0, 0, 0}, {10, 10, 0}, {4, 4, 0}, {5, 5, 0}, true},
      {"z is not looked at", {0, 0, 0}, {10, 10, 0}, {5, 5, 100}, {15, 15, -100}, true},
      {"NaN corner", {0, 0, 0}, {10, kRectNan, 0}, {5, 5, 0}, {15, 15, 0}, false},
  };
  for (const RectCase& c : rects)
    EXPECT_EQ(c.meet, VM::isRectIntersectRect2D(c.a1, c.b1, c.a2, c.b2)) << c.what;

  // isSegmentIntersectRect2D against the closed square (0, 0)-(10, 10).
  const V c1(10, 10, 0), c2(0, 0, 0);
  struct SegmentCase {
    const char* what;
    V a, b;
    bool meet;
  };
  // A segment shorter than 2 is refused even when it lies inside, and the length includes z: (2,
  // 2, 0) to (2.5, 2, 3) is about 3.04 long and counts. The near miss at the corner runs through
  // (10, 10 + 1e-9).
  const SegmentCase segments[] = {
      {"wholly inside", {2, 2, 0}, {4, 4, 0}, true},
      {"crossing", {-5, 5, 0}, {15, 5, 0}, true},
      {"ending on a corner", {12, 12, 0}, {10, 10, 0}, true},
      {"along an edge outside it", {12, 0, 0}, {14, 0, 0}, false},
      {"passing a corner by 1e-9", {8, 12 + 1e-9, 0}, {12, 8 + 1e-9, 0}, false},
      {"shorter than 2", {2, 2, 0}, {3.9, 2, 0}, false},
      {"length 2 counts", {2, 2, 0}, {4, 2, 0}, true},
      {"short in x and y, long by z", {2, 2, 0}, {2.5, 2, 3}, true},
      {"NaN end", {2, 2, 0}, {kRectNan, 4, 0}, false},
  };
  for (const SegmentCase& c : segments)
    EXPECT_EQ(c.meet, VM::isSegmentIntersectRect2D(c.a, c.b, c1, c2)) << c.what;

  // isLineIntersectsRect: a crossing of an edge; a segment inside does not.
  const QRectF box(0, 0, 10, 10);
  // The same segment is false here and true in the next check: this function asks about the four
  // edges, the other about the filled square.
  EXPECT_FALSE(VM::isLineIntersectsRect(QLineF(2, 2, 4, 4), box));
  EXPECT_TRUE(VM::isSegmentIntersectRect2D(V(2, 2, 0), V(4, 4, 0), V(0, 0, 0), V(10, 10, 0)));
  EXPECT_TRUE(VM::isLineIntersectsRect(QLineF(5, 5, 5, 20), box));
  EXPECT_TRUE(VM::isLineIntersectsRect(QLineF(-5, 5, 15, 5), box));
  // This segment passes the box's full height but stays at x <= -1.
  EXPECT_FALSE(VM::isLineIntersectsRect(QLineF(-5, -5, -1, 20), box));

  // isCircleIntersectRect2D: the circle of radius 5 about the origin, given
  // counter-clockwise and clockwise.
  const VM toolbox;
  const V p1(5, 0, 0), p2(0, 5, 0), p3(-5, 0, 0);
  struct CircleCase {
    const char* what;
    V c1, c2;
    bool meet;
  };
  // The rectangle meets the circle when its nearest point is at most 5 from the origin and its
  // farthest at least 5. The corner (3, 4) is exactly 5 away and counts, while (3, 3.999999) falls
  // short. A rectangle around the whole circle has distances 0 and about 8.5, so it meets as well.
  const CircleCase circles[] = {
      {"small rectangle in the middle", {-1, -1, 0}, {1, 1, 0}, false},
      {"straddling the circle", {4, -1, 0}, {6, 1, 0}, true},
      {"touching the circle with an edge", {5, -1, 0}, {7, 1, 0}, true},
      {"just outside", {5.000001, -1, 0}, {7, 1, 0}, false},
      {"far corner on the circle", {0, 0, 0}, {3, 4, 0}, true},
      {"far corner just inside", {0, 0, 0}, {3, 3.999999, 0}, false},
      {"around the whole circle", {-6, -6, 0}, {6, 6, 0}, true},
      {"a corner beyond the circle", {-6, -6, 0}, {0, 0, 0}, true},
  };
  for (const CircleCase& c : circles) {
    EXPECT_EQ(c.meet, toolbox.isCircleIntersectRect2D(p1, p2, p3, c.c1, c.c2)) << c.what;
    // Reversing the three points turns the circle clockwise, and swapping the corners checks their
    // order in the same call.
    EXPECT_EQ(c.meet, toolbox.isCircleIntersectRect2D(p3, p2, p1, c.c2, c.c1)) << c.what << ", clockwise";
  }
  // Points on one line make no circle.
  EXPECT_FALSE(toolbox.isCircleIntersectRect2D(V(0, 0, 0), V(1, 1, 0), V(2, 2, 0), V(-5, -5, 0), V(5, 5, 0)));
}

TEST(RectanglePick, RandomCasesEqualShapelyAndNumpy) {
  std::mt19937 rng(1603);
  std::uniform_real_distribution<double> coordinate(-10, 10);
  std::uniform_real_distribution<double> size(0.1, 8);
  const auto point = [&] { return V(coordinate(rng), coordinate(rng), 0); };
  struct PickCase {
    V box1, box2;      // min corner and max corner of the first box
    V other1, other2;  // corners of the second box, in any order
    V a, b;            // the segment
    V p1, p2, p3;      // the circle's points
  };
  std::vector<PickCase> cases;
  ql_test::PythonOracle oracle;
  std::ofstream in(oracle.path("cases.txt"));
  in << std::setprecision(17);
  const VM toolbox;
  while (cases.size() < 1000) {
    PickCase c;
    c.box1 = point();
    // Both sizes are at least 0.1, so box1 is always the min corner. The QRectF below and
    // shapely's box rely on that.
    c.box2 = c.box1 + V(size(rng), size(rng), 0);
    c.other1 = point();
    // Random signs put the second corner on any side of the first, so the order of corners is
    // tested too.
    c.other2 = c.other1 + V(size(rng) * (rng() % 2 ? 1 : -1), size(rng) * (rng() % 2 ? 1 : -1), 0);
    c.a = point();
    c.b = point();
    // The toolbox refuses segments shorter than 2 whatever shapely says, so they are left out.
    // This happens before anything is written, so line k of the file stays case k.
    if ((c.b - c.a).norm() < 2)
      continue;
    c.p1 = point();
    c.p2 = point();
    c.p3 = point();
    // This order fixes the script's indices: the first box is v[0] to v[3], the second v[4] to
    // v[7], the segment v[8] to v[11] and the circle's points v[12] to v[17].
    for (const V& p : {c.box1, c.box2, c.other1, c.other2, c.a, c.b, c.p1, c.p2, c.p3})
      in << p.x << ' ' << p.y << ' ';
    in << '\n';
    cases.push_back(c);
  }
  // Flushes the remaining lines before Python opens the file.
  in.close();
  // Per case: the segment against the box's boundary and the box, the two
  // boxes, and the circle (-1 where numpy's doubles are too close to call,
  // or the points are nearly on one line).
  const std::string script = R"(
import numpy as np
from shapely.geometry import LineString, box
with open("out.txt", "w") as out:
    for line in open("cases.txt"):
        v = [float(s) for s in line.split()]
        b1 = box(v[0], v[1], v[2], v[3])
        b2 = box(min(v[4], v[6]), min(v[5], v[7]), max(v[4], v[6]), max(v[5], v[7]))
        seg = LineString([(v[8], v[9]), (v[10], v[11])])
        p = np.array(v[12:18]).reshape(3, 2)
        a, b, c = p
        d = 2 * (a[0] * (b[1] - c[1]) + b[0] * (c[1] - a[1]) + c[0] * (a[1] - b[1]))
        circle = -1
        if abs(d) > 1e-3:
            sa, sb, sc = (a ** 2).sum(), (b ** 2).sum(), (c ** 2).sum()
            centre = np.array([sa * (b[1] - c[1]) + sb * (c[1] - a[1]) + sc * (a[1] - b[1]),
                               sa * (c[0] - b[0]) + sb * (a[0] - c[0]) + sc * (b[0] - a[0])]) / d
            r2 = ((a - centre) ** 2).sum()
            lo, hi = np.array(v[0:2]), np.array(v[2:4])
            near2 = (np.maximum(0, np.maximum(lo - centre, centre - hi)) ** 2).sum()
            far2 = (np.maximum(abs(centre - lo), abs(centre - hi)) ** 2).sum()
            tol = 1e-7 * max(1.0, r2)
            if abs(near2 - r2) > tol and abs(far2 - r2) > tol:
                circle = int(near2 <= r2 <= far2)
        out.write("%d %d %d %d\n" % (seg.intersects(b1.boundary), seg.intersects(b1), b1.intersects(b2), circle))
)";
  ASSERT_EQ(0, oracle.run(script)) << oracle.log();
  std::ifstream out(oracle.path("out.txt"));
  // counts[t][answer] tallies the 0 and 1 answers for the edge, region, box and circle tests in
  // turn.
  int counts[4][2] = {};
  for (size_t k = 0; k < cases.size(); ++k) {
    const PickCase& c = cases[k];
    int edge, region, boxes, circle;
    ASSERT_TRUE(out >> edge >> region >> boxes >> circle) << k;
    // QRectF takes a width and a height, not a second corner.
    const QRectF rect(c.box1.x, c.box1.y, c.box2.x - c.box1.x, c.box2.y - c.box1.y);
    EXPECT_EQ(edge == 1, VM::isLineIntersectsRect(QLineF(c.a.x, c.a.y, c.b.x, c.b.y), rect)) << "case " << k;
    EXPECT_EQ(region == 1, VM::isSegmentIntersectRect2D(c.a, c.b, c.box1, c.box2)) << "case " << k;
    EXPECT_EQ(boxes == 1, VM::isRectIntersectRect2D(c.box1, c.box2, c.other1, c.other2)) << "case " << k;
    ++counts[0][edge];
    ++counts[1][region];
    ++counts[2][boxes];
    // Undecided circles, marked -1, must not reach the tally, where -1 would be used as an index.
    // The script compares squared distances: a box from (-1, -1) to (1, 1) and a circle of radius
    // 5 about the origin give 0 <= 25 but not 25 <= 2, so they do not meet.
    if (circle >= 0) {
      EXPECT_EQ(circle == 1, toolbox.isCircleIntersectRect2D(c.p1, c.p2, c.p3, c.box1, c.box2)) << "case " << k;
      ++counts[3][circle];
    }
  }
  // Both answers are well represented for every test.
  for (int t = 0; t < 4; ++t) {
    // A function that gave one answer to everything could pass if nearly all cases had that
    // answer, so both need more than 50.
    EXPECT_GT(counts[t][0], 50) << t;
    EXPECT_GT(counts[t][1], 50) << t;
  }
}

}  // namespace
