// Crossings of lines, segments, polylines and rays on the drawing, with the
// one-to-one view, against hand cases and sympy's exact intersections.
#include "OneToOneView.h"
#include "vectorcanvas/VectorMainipulation.h"

#include "ql_test/PythonOracle.h"
#include "ql_test/Screenshot.h"

#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPointF>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using VM = KT::GraphicsVector::VectorMainipulation;
using V = Vector3Tpl<double>;
using Points = std::vector<V>;

const double kNan = std::numeric_limits<double>::quiet_NaN();

void expectNearPoint(const V& want, const V& got, double tolerance, const std::string& what) {
  EXPECT_NEAR(want.x, got.x, tolerance) << what;
  EXPECT_NEAR(want.y, got.y, tolerance) << what;
  EXPECT_NEAR(want.z, got.z, tolerance) << what;
}

class StraightCrossings : public toolbox_test::OneToOneView {};

TEST_F(StraightCrossings, LineAndSegmentCrossingsOnTheView) {
  const V untouched(-7, -7, -7);
  struct Case {
    const char* what;
    Points first;
    Points second;
    bool line;     // lineLineIntersection
    bool segment;  // segmentSegmentIntersection
    V at;          // out of both when the line crossing was found
  };
  const Case cases[] = {
      {"crossing inside both", {{0, 0, 0}, {10, 10, 0}}, {{0, 10, 0}, {10, 0, 0}}, true, true, {5, 5, 0}},
      {"lines cross outside the second", {{0, 0, 0}, {30, 30, 0}}, {{40, 0, 0}, {30, 10, 0}}, true, false, {20, 20, 0}},
      {"1.5-pixel segment", {{0, 0, 0}, {1.5, 0, 0}}, {{0.5, -5, 0}, {0.5, 5, 0}}, false, false, untouched},
      {"2.5-pixel segment", {{0, 0, 0}, {2.5, 0, 0}}, {{0.5, -5, 0}, {0.5, 5, 0}}, true, true, {0.5, 0, 0}},
      {"parallel by 0.09", {{0, 0, 0}, {10, 0, 0}}, {{0, 1, 0}, {10, 1.009, 0}}, false, false, untouched},
      {"one point", {{0, 0, 0}}, {{0, 10, 0}, {10, 0, 0}}, false, false, untouched},
      {"NaN point", {{0, 0, 0}, {kNan, 10, 0}}, {{0, 10, 0}, {10, 0, 0}}, false, false, untouched},
      {"only the first two points count", {{-5, 0, 0}, {5, 0, 0}, {5, 50, 0}}, {{0, -5, 0}, {0, 5, 0}}, true, true, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    V line = untouched, segment = untouched;
    EXPECT_EQ(c.line, VM::lineLineIntersection(c.first, c.second, line)) << c.what;
    EXPECT_EQ(c.segment, VM::segmentSegmentIntersection(c.first, c.second, segment)) << c.what;
    expectNearPoint(c.at, line, 1e-3, c.what);
    expectNearPoint(c.at, segment, 1e-3, c.what);
  }
}

TEST_F(StraightCrossings, PolylinesKeepWhatOutHeldAndCountSharedCorners) {
  const Points square{{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}};
  const Points far{{500, 500, 0}, {600, 500, 0}};
  for (bool view : {false, true}) {
    const auto cross = [view](const Points& a, bool closedA, const Points& b, bool closedB, Points& out) {
      return view ? VM::polylinesPolylinesIntersection(a, closedA, b, closedB, out)
                  : VM::polylines2DPolylinesIntersection(a, closedA, b, closedB, out);
    };
    const std::string what = view ? "view" : "raw";
    // Nothing crosses, yet the point already there makes it true.
    Points out{V(1, 2, 3)};
    EXPECT_TRUE(cross(square, true, far, false, out)) << what;
    ASSERT_EQ(1u, out.size()) << what;
    EXPECT_EQ(V(1, 2, 3), out[0]) << what;
    // A one-point polyline: false with out as it was.
    EXPECT_FALSE(cross(square, true, Points{V(5, 5, 0)}, false, out)) << what;
    EXPECT_EQ(1u, out.size()) << what;
  }
  // The diagonal through the corners (0, 0) and (100, 100) of the closed
  // square. In raw coordinates Qt classifies each square segment's crossing
  // with the diagonal by its two line parameters, worked out as Qt does:
  //   bottom (0,0)-(100,0): parameters 0 and 0.25, bounded;
  //   right (100,0)-(100,100): the square's parameter is
  //     -20000 * (1 / -20000) = 1 and the diagonal's 0.75, bounded;
  //   top (100,100)-(0,100): parameters 0 and 0.75, bounded;
  //   left (0,100)-(0,0): 20000 * (1 / 20000) = 1 and 0.25, bounded.
  // So each corner comes twice, once per adjacent segment, in segment order.
  const Points diagonal{{-50, -50, 0}, {150, 150, 0}};
  Points raw;
  ASSERT_TRUE(VM::polylines2DPolylinesIntersection(square, true, diagonal, false, raw));
  const Points corners{{0, 0, 0}, {100, 100, 0}, {100, 100, 0}, {0, 0, 0}};
  ASSERT_EQ(corners.size(), raw.size());
  for (size_t k = 0; k < raw.size(); ++k)
    expectNearPoint(corners[k], raw[k], 1e-12, "raw corner " + std::to_string(k));
  // Open, the left segment is missing and (0, 0) comes once.
  Points open;
  ASSERT_TRUE(VM::polylines2DPolylinesIntersection(square, false, diagonal, false, open));
  EXPECT_EQ(3u, open.size());
  // On the view the corners are accepted by the on-segment test: the same
  // four points.
  Points view;
  ASSERT_TRUE(VM::polylinesPolylinesIntersection(square, true, diagonal, false, view));
  ASSERT_EQ(corners.size(), view.size());
  for (size_t k = 0; k < view.size(); ++k)
    expectNearPoint(corners[k], view[k], 1e-3, "view corner " + std::to_string(k));
}

// Random segments on a grid of 1/100 inside the view. Pairs whose crossing
// comes within 0.01 of a segment end, or whose directions are close to
// parallel, are drawn again: there the float view and the on-segment
// tolerance decide, not the geometry.
struct SegmentDraw {
  std::mt19937 rng{1601};
  std::uniform_int_distribution<int> x{-30000, 30000};
  std::uniform_int_distribution<int> y{-25000, 25000};
  V point() { return V(x(rng) / 100.0, y(rng) / 100.0, 0); }
};

bool clearCase(const V& a0, const V& a1, const V& b0, const V& b1) {
  const V da = a1 - a0, db = b1 - b0;
  const double la = da.norm(), lb = db.norm();
  if (la < 5 || lb < 5)
    return false;
  const double cross = da.x * db.y - da.y * db.x;
  if (std::fabs(cross) < 0.05 * la * lb)
    return false;
  const V w = b0 - a0;
  const double ta = (w.x * db.y - w.y * db.x) / cross;
  const double tb = (w.x * da.y - w.y * da.x) / cross;
  const double margin = 0.01;
  return std::fabs(ta * la) > margin && std::fabs((ta - 1) * la) > margin && std::fabs(tb * lb) > margin &&
         std::fabs((tb - 1) * lb) > margin;
}

// sympy's crossing of every segment pair written to pairs.txt (grid units):
// "1 x y" or "0 0 0" per line.
std::vector<std::pair<bool, V>> sympySegmentCrossings(ql_test::PythonOracle& oracle) {
  const std::string script = R"(
from sympy import Point2D, Segment2D, Rational
with open("out.txt", "w") as out:
    for line in open("pairs.txt"):
        v = [Rational(int(s), 100) for s in line.split()]
        a = Segment2D(Point2D(v[0], v[1]), Point2D(v[2], v[3]))
        b = Segment2D(Point2D(v[4], v[5]), Point2D(v[6], v[7]))
        hits = [h for h in a.intersection(b) if isinstance(h, Point2D)]
        if hits:
            out.write("1 %.17g %.17g\n" % (float(hits[0].x), float(hits[0].y)))
        else:
            out.write("0 0 0\n")
)";
  std::vector<std::pair<bool, V>> result;
  if (oracle.run(script) != 0) {
    ADD_FAILURE() << oracle.log();
    return result;
  }
  std::ifstream in(oracle.path("out.txt"));
  int hit;
  V at;
  while (in >> hit >> at.x >> at.y)
    result.emplace_back(hit == 1, V(at.x, at.y, 0));
  return result;
}

void writeGridPair(std::ostream& out, const V& a0, const V& a1, const V& b0, const V& b1) {
  for (const V& p : {a0, a1, b0, b1})
    out << std::lround(p.x * 100) << ' ' << std::lround(p.y * 100) << ' ';
  out << '\n';
}

TEST_F(StraightCrossings, SegmentsAndPolylinesEqualSympy) {
  SegmentDraw draw;
  ql_test::PythonOracle oracle;
  std::ofstream pairs(oracle.path("pairs.txt"));
  // 500 segment pairs, then 50 polyline pairs of four points each (every
  // other first one closed), flattened into their segment pairs in the
  // order the toolbox visits them.
  std::vector<Points> segments;
  while (segments.size() < 1000) {
    const V a0 = draw.point(), a1 = draw.point(), b0 = draw.point(), b1 = draw.point();
    if (!clearCase(a0, a1, b0, b1))
      continue;
    segments.push_back({a0, a1});
    segments.push_back({b0, b1});
    writeGridPair(pairs, a0, a1, b0, b1);
  }
  struct PolylinePair {
    Points first, second;
    bool closed;
  };
  std::vector<PolylinePair> polylines;
  while (polylines.size() < 50) {
    PolylinePair p{{draw.point(), draw.point(), draw.point(), draw.point()},
                   {draw.point(), draw.point(), draw.point(), draw.point()},
                   polylines.size() % 2 == 0};
    Points a = p.first;
    if (p.closed)
      a.push_back(a.front());
    bool clear = true;
    for (size_t i = 0; i + 1 < a.size() && clear; ++i)
      for (size_t j = 0; j + 1 < p.second.size() && clear; ++j)
        clear = clearCase(a[i], a[i + 1], p.second[j], p.second[j + 1]);
    if (!clear)
      continue;
    for (size_t i = 0; i + 1 < a.size(); ++i)
      for (size_t j = 0; j + 1 < p.second.size(); ++j)
        writeGridPair(pairs, a[i], a[i + 1], p.second[j], p.second[j + 1]);
    polylines.push_back(p);
  }
  pairs.close();
  const std::vector<std::pair<bool, V>> want = sympySegmentCrossings(oracle);
  size_t next = 0;
  int hits = 0;
  for (size_t k = 0; k < 500; ++k, ++next) {
    ASSERT_LT(next, want.size());
    V out(-7, -7, -7);
    const bool hit = VM::segmentSegmentIntersection(segments[2 * k], segments[2 * k + 1], out);
    ASSERT_EQ(want[next].first, hit) << "pair " << k;
    if (hit) {
      ++hits;
      expectNearPoint(want[next].second, out, 1e-3, "pair " + std::to_string(k));
    }
  }
  int polylineHits = 0;
  for (size_t k = 0; k < polylines.size(); ++k) {
    const PolylinePair& p = polylines[k];
    Points expected;
    const size_t pairCount = (p.closed ? 4 : 3) * 3;
    for (size_t n = 0; n < pairCount; ++n, ++next) {
      ASSERT_LT(next, want.size());
      if (want[next].first)
        expected.push_back(want[next].second);
    }
    Points raw, view;
    EXPECT_EQ(!expected.empty(), VM::polylines2DPolylinesIntersection(p.first, p.closed, p.second, false, raw));
    EXPECT_EQ(!expected.empty(), VM::polylinesPolylinesIntersection(p.first, p.closed, p.second, false, view));
    ASSERT_EQ(expected.size(), raw.size()) << "polylines " << k;
    ASSERT_EQ(expected.size(), view.size()) << "polylines " << k;
    for (size_t n = 0; n < expected.size(); ++n) {
      const std::string what = "polylines " + std::to_string(k) + " crossing " + std::to_string(n);
      expectNearPoint(expected[n], raw[n], 1e-9, what);
      expectNearPoint(expected[n], view[n], 1e-3, what);
    }
    polylineHits += static_cast<int>(expected.size());
  }
  EXPECT_EQ(want.size(), next);
  ::testing::Test::RecordProperty("segment_hits", hits);
  ::testing::Test::RecordProperty("polyline_crossings", polylineHits);
  EXPECT_GT(hits, 50);
  EXPECT_LT(hits, 450);
  EXPECT_GT(polylineHits, 30);
}

TEST(StraightRays, HitsBehindParallelSkewAndRings) {
  const V untouched(-7, -7, -7);
  const V origin(0, 0, 0), east(1, 0, 0);
  struct Case {
    const char* what;
    V a, b;
    bool hit;
    V at;
  };
  const Case cases[] = {
      {"ahead", {5, -1, 0}, {5, 1, 0}, true, {5, 0, 0}},
      {"ahead, ends swapped", {5, 1, 0}, {5, -1, 0}, true, {5, 0, 0}},
      {"behind the origin", {-5, -1, 0}, {-5, 1, 0}, false, untouched},
      {"parallel", {0, 1, 0}, {10, 1, 0}, false, untouched},
      {"on the line beyond an end", {5, 1, 0}, {5, 3, 0}, false, untouched},
      {"skew, the ray's nearest point", {5, -1, 0.5}, {5, 1, 0.5}, true, {5, 0, 0}},
      {"skew, too far from the ends", {5, -1, 2}, {5, 1, 2}, false, untouched},
      {"through the origin", {0, -1, 0}, {0, 1, 0}, true, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    V out = untouched;
    EXPECT_EQ(c.hit, VM::raySegmentIntersection(origin, east, c.a, c.b, out)) << c.what;
    expectNearPoint(c.at, out, 1e-6, c.what);
  }
  // Polylines: out emptied first, hits in segment order; too short leaves
  // out alone.
  const Points zigzag{{2, -1, 0}, {3, 1, 0}, {4, -1, 0}, {5, 1, 0}};
  Points out{V(9, 9, 9)};
  ASSERT_TRUE(VM::rayPolylinesIntersection(origin, east, zigzag, out));
  ASSERT_EQ(3u, out.size());
  for (int k = 0; k < 3; ++k)
    expectNearPoint(V(2.5 + k, 0, 0), out[k], 1e-6, "zigzag");
  out = {V(9, 9, 9)};
  EXPECT_FALSE(VM::rayPolylinesIntersection(origin, east, Points{V(5, 0, 0)}, out));
  EXPECT_EQ(1u, out.size());
  EXPECT_FALSE(VM::rayPolylinesIntersection(origin, V(-1, 0, 0), zigzag, out));
  EXPECT_TRUE(out.empty());
  // A two-corner "rectangle" is its segment tested both ways.
  ASSERT_TRUE(VM::rayRectIntersection(origin, east, Points{V(5, -1, 0), V(5, 1, 0)}, out));
  ASSERT_EQ(2u, out.size());
  expectNearPoint(V(5, 0, 0), out[0], 1e-6, "first way");
  expectNearPoint(V(5, 0, 0), out[1], 1e-6, "second way");
  // From inside a square ring only the edge ahead is hit, the closing edge
  // included.
  const Points ring{{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}};
  ASSERT_TRUE(VM::rayRectIntersection(origin, V(0, -1, 0), ring, out));
  ASSERT_EQ(1u, out.size());
  expectNearPoint(V(0, -1, 0), out[0], 1e-6, "closing edge");
  // The open polyline of the same corners misses it.
  EXPECT_FALSE(VM::rayPolylinesIntersection(origin, V(0, -1, 0), ring, out));
}

TEST(StraightRays, HitsEqualSympyAndLieAhead) {
  std::mt19937 rng(1602);
  std::uniform_int_distribution<int> grid(-10000, 10000);
  const auto point = [&] { return V(grid(rng) / 100.0, grid(rng) / 100.0, 0); };
  struct RayCase {
    V o, d, a, b;
  };
  std::vector<RayCase> rays;
  ql_test::PythonOracle oracle;
  std::ofstream in(oracle.path("rays.txt"));
  while (rays.size() < 500) {
    RayCase r{point(), point(), point(), point()};
    const V s = r.a - r.b;
    const double ld = r.d.norm(), ls = s.norm();
    if (ld < 1 || ls < 5)
      continue;
    const double cross = r.d.x * s.y - r.d.y * s.x;
    // Near-parallel rays, and crossings within 0.01 of an end or of the
    // origin, are left to float rounding: drawn again.
    if (std::fabs(cross) < 0.05 * ld * ls)
      continue;
    const V w = r.a - r.o;
    const double t = (w.x * s.y - w.y * s.x) / cross;      // along d
    const double u = (w.x * r.d.y - w.y * r.d.x) / cross;  // from a towards b
    if (std::fabs(t * ld) < 0.01 || std::fabs(u * ls) < 0.01 || std::fabs((u - 1) * ls) < 0.01)
      continue;
    rays.push_back(r);
    for (const V& p : {r.o, r.d, r.a, r.b})
      in << std::lround(p.x * 100) << ' ' << std::lround(p.y * 100) << ' ';
    in << '\n';
  }
  in.close();
  // The direction is a vector: the ray runs through o + d.
  const std::string script = R"(
from sympy import Point2D, Ray2D, Segment2D, Rational
with open("out.txt", "w") as out:
    for line in open("rays.txt"):
        v = [Rational(int(s), 100) for s in line.split()]
        o = Point2D(v[0], v[1])
        ray = Ray2D(o, Point2D(v[0] + v[2], v[1] + v[3]))
        seg = Segment2D(Point2D(v[4], v[5]), Point2D(v[6], v[7]))
        hits = [h for h in ray.intersection(seg) if isinstance(h, Point2D)]
        if hits:
            out.write("1 %.17g %.17g\n" % (float(hits[0].x), float(hits[0].y)))
        else:
            out.write("0 0 0\n")
)";
  ASSERT_EQ(0, oracle.run(script)) << oracle.log();
  std::ifstream out(oracle.path("out.txt"));
  int hits = 0;
  for (size_t k = 0; k < rays.size(); ++k) {
    int hit;
    V want(0, 0, 0);
    ASSERT_TRUE(out >> hit >> want.x >> want.y) << k;
    const RayCase& r = rays[k];
    V got(-7, -7, -7);
    ASSERT_EQ(hit == 1, VM::raySegmentIntersection(r.o, r.d, r.a, r.b, got)) << "ray " << k;
    if (!hit)
      continue;
    ++hits;
    // Float precision for coordinates up to about 100.
    expectNearPoint(want, got, 1e-3, "ray " + std::to_string(k));
    EXPECT_GE((got - r.o).dot(r.d), 0.0) << "ray " << k;
  }
  ::testing::Test::RecordProperty("ray_hits", hits);
  EXPECT_GT(hits, 50);
  EXPECT_LT(hits, 450);
}

// A sample of random segments with their crossings (red) and the feet of
// random points on them (blue, with the perpendicular), for a person to
// look at.
TEST_F(StraightCrossings, PictureOfCrossingsAndFeet) {
  SegmentDraw draw;
  QImage image(toolbox_test::kViewWidth, toolbox_test::kViewHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // World (x, y) to image pixels: the view's one-to-one mapping with y up.
  const auto pixel = [](const V& p) { return QPointF(p.x + 400, 300 - p.y); };
  Points segments;
  for (int k = 0; k < 24; ++k)
    segments.push_back(draw.point());
  painter.setPen(QPen(Qt::black, 1));
  for (size_t k = 0; k + 1 < segments.size(); k += 2)
    painter.drawLine(pixel(segments[k]), pixel(segments[k + 1]));
  int crossings = 0, feet = 0;
  painter.setPen(QPen(Qt::red, 2));
  for (size_t i = 0; i + 1 < segments.size(); i += 2)
    for (size_t j = i + 2; j + 1 < segments.size(); j += 2) {
      V at;
      if (VM::segmentSegmentIntersection({segments[i], segments[i + 1]}, {segments[j], segments[j + 1]}, at)) {
        painter.drawEllipse(pixel(at), 4, 4);
        ++crossings;
      }
    }
  for (size_t k = 0; k + 1 < segments.size(); k += 2) {
    const V p = draw.point();
    V foot;
    if (!VM::calcSegmentPerpendicularFoot(segments[k], segments[k + 1], p, foot))
      continue;
    painter.setPen(QPen(Qt::blue, 1, Qt::DashLine));
    painter.drawLine(pixel(p), pixel(foot));
    painter.setPen(QPen(Qt::blue, 2));
    painter.drawRect(QRectF(pixel(foot) - QPointF(3, 3), QSizeF(6, 6)));
    ++feet;
  }
  painter.end();
  EXPECT_GT(crossings, 3);
  EXPECT_GT(feet, 1);
  // Every crossing is drawn in red.
  int red = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      red += image.pixel(x, y) == qRgb(255, 0, 0);
  EXPECT_GT(red, crossings * 4);
  ql_test::saveScreenshot(image);
}

}  // namespace
