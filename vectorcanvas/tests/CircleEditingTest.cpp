// Arcs and circles: clicks, geometry, rectangle selection, snapping and the
// arc's extend, on the one-to-one view (world x, y = window pixels around
// (512, 256)).
#include "OneToOneView.h"
#include "TwoPointShape.h"

#include "vectorcanvas/ArcLine.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/Line.h"
#include "vectorcanvas/Rectangle2.h"
#include "vectorcanvas/Round2.h"
#include "vectorcanvas/Round3.h"
#include "vectorcanvas/RoundR.h"

#include "ql_test/PythonOracle.h"

#include <QStringList>

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

namespace circle_shapes_test {

using namespace KT::GraphicsVector;
using P = CCVector3d;
using Chain = std::vector<P>;

QStringList arcDebugLines;
void captureArcDebug(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg)
    arcDebugLines << text;
}

class CircleEditing : public toolbox_test::OneToOneView {
 protected:
  void TearDown() override {
    VectorMainipulation::setEquivalentScale(1.0);
    omp_set_num_threads(omp_get_num_procs());
    OneToOneView::TearDown();
  }
  static void project(VectorElement& shape) {
    for (const auto& k : shape.getPoints())
      k->setPoint2d(VectorMainipulation::pToView2d(k->getPoint3d()));
    if (shape.getMoveKpoint())
      shape.getMoveKpoint()->setPoint2d(VectorMainipulation::pToView2d(shape.getMoveKpoint()->getPoint3d()));
  }
  std::shared_ptr<VectorElement> add(VectorElement::Type type, const Chain& points) {
    auto shape = GraphicsVectorAdapter::instance()->createVectorElement(type);
    for (const P& p : points)
      shape->acceptAppend(p);
    project(*shape);
    canvas.appendGraphics(shape);
    return shape;
  }
  static P window(const P& world) { return VectorMainipulation::pToView2d(world); }
  static void expectNear(const P& want, const P& got, double tol) {
    EXPECT_NEAR(want.x, got.x, tol);
    EXPECT_NEAR(want.y, got.y, tol);
    EXPECT_NEAR(want.z, got.z, tol);
  }
};

// Clicks: a repeat is ignored, the shape completes at its own count, and
// the constructor's name and flags.
TEST_F(CircleEditing, ClicksCompleteEachShapeAtItsCount) {
  struct Row {
    VectorElement::Type type;
    int needed;
    const char* prefix;
    bool enclosed;
  };
  for (const Row& row : {Row{VectorElement::VectorArcLine, 3, "ArcLine-", false},
                         Row{VectorElement::VectorRound3, 3, "Round3-", true},
                         Row{VectorElement::VectorRound2, 2, "Round2-", true},
                         Row{VectorElement::VectorRoundR, 2, "RoundR-", true}}) {
    SCOPED_TRACE(row.prefix);
    auto shape = GraphicsVectorAdapter::instance()->createVectorElement(row.type);
    ASSERT_TRUE(shape);
    EXPECT_EQ(QStringLiteral("%1%2").arg(row.prefix).arg(shape->getUniqueID()), shape->getName());
    EXPECT_EQ(row.enclosed, shape->isEnclosedElement());
    EXPECT_TRUE(shape->acceptAppend(P(0, 0, 0)));
    EXPECT_TRUE(shape->acceptAppend(P(0.00005, 0, 0)));  // a repeat within 1e-4
    EXPECT_EQ(1, shape->getPoints().size());
    const Chain more = {P(10, 10, 0), P(20, 0, 0)};
    for (int i = 1; i < row.needed; ++i)
      EXPECT_EQ(i + 1 < row.needed, shape->acceptAppend(more[static_cast<size_t>(i - 1)]));
    EXPECT_EQ(row.needed, shape->getPoints().size());
    EXPECT_TRUE(shape->isCompleteGraphics());
    if (row.type != VectorElement::VectorArcLine)  // circles are never extended
      EXPECT_EQ(-1, shape->exeGraphicsElementObjectExtend(P(0, 0, 0), 0));
  }
  // A third click equal to the first still completes the arc, which no
  // rectangle then selects.
  auto arc = add(VectorElement::VectorArcLine, {P(0, 0, 0), P(50, 0, 0), P(0, 0, 0)});
  EXPECT_TRUE(arc->isCompleteGraphics());
  EXPECT_FALSE(arc->acceptSelected(window(P(-60, -60, 0)), window(P(60, 60, 0))));
  EXPECT_FALSE(arc->acceptSelected(window(P(20, -5, 0)), window(P(30, 5, 0))));
}

// Copies share the key points and keep status and type.
TEST_F(CircleEditing, CopiesShareTheKeyPoints) {
  ArcLine arc;
  for (const P& p : {P(0, 0, 0), P(10, 10, 0), P(20, 0, 0)})
    arc.acceptAppend(p);
  arc.setStatus(VectorElement::StatusTrimPreview);
  ArcLine copy(arc);
  EXPECT_EQ(arc.getPoints()[1].get(), copy.getPoints()[1].get());
  EXPECT_TRUE(copy.isStatus(VectorElement::StatusTrimPreview));
  Round3 circle;
  circle.acceptAppend(P(1, 1, 0));
  Round3 assigned;
  assigned = circle;
  ASSERT_EQ(1, assigned.getPoints().size());
  EXPECT_EQ(circle.getPoints()[0].get(), assigned.getPoints()[0].get());
  EXPECT_EQ(VectorElement::VectorRound3, assigned.getType());
}

// The two-point circles' centre and radius, read through the snap onto the
// outline (a far pick lands on the circle towards it).
TEST_F(CircleEditing, TwoPointCirclesHaveTheirCentreAndRadius) {
  auto round2 = add(VectorElement::VectorRound2, {P(0, 0, 0), P(2, 0, 0)});
  auto roundR = add(VectorElement::VectorRoundR, {P(0, 0, 0), P(2, 0, 0)});
  P out;
  EXPECT_EQ(1, round2->getAdsorbedGraphicsObjectPosition(P(1, 50, 0), out, nullptr));
  expectNear(P(1, 1, 0), out, 1e-12);
  EXPECT_EQ(1, roundR->getAdsorbedGraphicsObjectPosition(P(0, -70, 0), out, nullptr));
  expectNear(P(0, -2, 0), out, 1e-12);
  // The centre is a characteristic point.
  EXPECT_EQ(0, round2->getAdsorbedGraphicsObjectPosition(P(1.01, 0, 0), out, nullptr));
  expectNear(P(1, 0, 0), out, 1e-12);
  // Not complete: no snap.
  auto open = GraphicsVectorAdapter::instance()->createVectorElement(VectorElement::VectorRound2);
  open->acceptAppend(P(0, 0, 0));
  EXPECT_EQ(-1, open->getAdsorbedGraphicsObjectPosition(P(1, 50, 0), out, nullptr));
}

// 50 random three-point circles: the snap lands on sympy's circumcircle at
// the point nearest the pick.
TEST_F(CircleEditing, ThreePointCircleSnapsOntoTheCircumcircle) {
  std::mt19937 random(166);
  std::uniform_real_distribution<double> coord(-300.0, 300.0), radius(40.0, 200.0), angle(0.0, 6.283185307179586);
  ql_test::PythonOracle oracle;
  std::ofstream cases(oracle.path("cases.txt"));
  cases.precision(17);
  std::vector<P> got;
  for (int i = 0; i < 50; ++i) {
    const P c(coord(random), coord(random), 0.0);
    const double r = radius(random);
    Chain points;
    for (int k = 0; k < 3; ++k) {
      const double a = angle(random) / 3.0 + k * 2.0943951023931953;
      points.emplace_back(c.x + r * std::cos(a), c.y + r * std::sin(a), 0.0);
    }
    const double a = angle(random);
    const P pick(c.x + 0.5 * r * std::cos(a), c.y + 0.5 * r * std::sin(a), 0.0);
    auto circle = add(VectorElement::VectorRound3, points);
    P out;
    ASSERT_EQ(1, circle->getAdsorbedGraphicsObjectPosition(pick, out, nullptr));
    got.push_back(out);
    for (const P& p : points)
      cases << p.x << ' ' << p.y << ' ';
    cases << pick.x << ' ' << pick.y << '\n';
  }
  cases.close();
  ASSERT_EQ(0, oracle.run(R"(
from sympy import Point, Triangle, Rational, sqrt, N
out = []
for line in open('cases.txt'):
    v = [Rational(x) for x in line.split()]
    t = Triangle(Point(v[0], v[1]), Point(v[2], v[3]), Point(v[4], v[5]))
    c = t.circumcircle
    d = Point(v[6], v[7]) - c.center
    q = c.center + d * (c.radius / sqrt(d.x**2 + d.y**2))
    out.append('%s %s' % (N(q.x, 20), N(q.y, 20)))
open('out.txt', 'w').write('\n'.join(out))
)")) << oracle.log();
  std::ifstream want(oracle.path("out.txt"));
  for (const P& p : got) {
    double x = 0.0, y = 0.0;
    ASSERT_TRUE(want >> x >> y);
    EXPECT_NEAR(x, p.x, 1e-9);
    EXPECT_NEAR(y, p.y, 1e-9);
  }
}

// 50 random arcs: the centre they snap to is sympy's circumcentre. The
// centre candidate is found in window coordinates, and the window point is
// rounded to single precision before it is put back on the drawing, whose
// positions are single precision too: it holds to half the float spacing
// of both (3e-5 + 1.5e-5 on this view), not to 1e-9. The arc's own circle
// is checked to 1e-9 through its samples below.
TEST_F(CircleEditing, ArcCentreIsTheCircumcentre) {
  std::mt19937 random(1661);
  std::uniform_real_distribution<double> coord(-300.0, 300.0);
  std::vector<Chain> arcs;
  ql_test::PythonOracle oracle;
  {
    std::ofstream cases(oracle.path("cases.txt"));
    cases.precision(17);
    for (int i = 0; i < 50; ++i) {
      Chain points;
      for (int k = 0; k < 3; ++k)
        points.emplace_back(coord(random), coord(random), 0.0);
      arcs.push_back(points);
      for (const P& p : points)
        cases << p.x << ' ' << p.y << ' ';
      cases << '\n';
    }
  }
  ASSERT_EQ(0, oracle.run(R"(
from sympy import Point, Triangle, Rational, N
out = []
for line in open('cases.txt'):
    v = [Rational(x) for x in line.split()]
    c = Triangle(Point(v[0], v[1]), Point(v[2], v[3]), Point(v[4], v[5])).circumcenter
    out.append('%s %s' % (N(c.x, 20), N(c.y, 20)))
open('out.txt', 'w').write('\n'.join(out))
)")) << oracle.log();
  std::ifstream want(oracle.path("out.txt"));
  for (const Chain& points : arcs) {
    double x = 0.0, y = 0.0;
    ASSERT_TRUE(want >> x >> y);
    auto arc = add(VectorElement::VectorArcLine, points);
    P out;
    ASSERT_EQ(0, arc->getAdsorbedGraphicsObjectPosition(P(x + 0.001, y, 0), out, nullptr));
    EXPECT_NEAR(x, out.x, 1.5e-4 * std::max(1.0, std::abs(x) / 1000.0));
    EXPECT_NEAR(y, out.y, 1.5e-4 * std::max(1.0, std::abs(y) / 1000.0));
  }
}

// Half the single-precision spacing at v: how far rounding v to a float
// may move it.
double halfFloatSpacing(double v) {
  const float f = std::abs(static_cast<float>(v));
  return 0.5 * (std::nextafter(f, INFINITY) - f);
}

// 50 random arcs: a pick just outside the circle at samples 50 and 150 of
// the arc snaps onto that sample, which is sympy's circumcircle point at
// k / 200 of the swept angle from the start, to 1e-9 before the snap's
// single-precision rounding (the nearest point of a segment is found in
// floats).
TEST_F(CircleEditing, ArcSamplesLieOnTheCircumcircle) {
  std::mt19937 random(16601);
  std::uniform_real_distribution<double> coord(-250.0, 250.0), radius(40.0, 200.0), angle(0.0, 6.283185307179586),
      sweep(0.5, 5.5), through(0.35, 0.65);
  std::bernoulli_distribution clockwise(0.5);
  std::vector<Chain> arcs;
  ql_test::PythonOracle oracle;
  {
    std::ofstream cases(oracle.path("cases.txt"));
    cases.precision(17);
    for (int i = 0; i < 50; ++i) {
      const P c(coord(random), coord(random), 0.0);
      const double r = radius(random), a0 = angle(random), s = (clockwise(random) ? -1.0 : 1.0) * sweep(random);
      Chain points;
      for (double f : {0.0, through(random), 1.0})
        points.emplace_back(c.x + r * std::cos(a0 + f * s), c.y + r * std::sin(a0 + f * s), 0.0);
      arcs.push_back(points);
      for (const P& p : points)
        cases << p.x << ' ' << p.y << ' ';
      cases << '\n';
    }
  }
  ASSERT_EQ(0, oracle.run(R"(
from sympy import Point, Triangle, Rational, N, atan2, cos, sin, pi
out = []
for line in open('cases.txt'):
    v = [Rational(x) for x in line.split()]
    a, b, e = Point(v[0], v[1]), Point(v[2], v[3]), Point(v[4], v[5])
    circle = Triangle(a, b, e).circumcircle
    cx, cy, r = [N(x, 40) for x in (circle.center.x, circle.center.y, circle.radius)]
    turn = (b.x - a.x) * (e.y - b.y) - (b.y - a.y) * (e.x - b.x)
    s = 1 if turn > 0 else -1
    a0 = atan2(N(a.y, 40) - cy, N(a.x, 40) - cx)
    a2 = atan2(N(e.y, 40) - cy, N(e.x, 40) - cx)
    theta = N((s * (a2 - a0)) % (2 * pi), 40)
    for k in (50, 150):
        t = a0 + s * theta * k / 200
        u = (N(cos(t), 40), N(sin(t), 40))
        out.append(' '.join('%s' % N(x, 20) for x in (
            cx + (r + Rational(1, 100)) * u[0], cy + (r + Rational(1, 100)) * u[1], cx + r * u[0], cy + r * u[1])))
open('out.txt', 'w').write('\n'.join(out))
)")) << oracle.log();
  std::ifstream want(oracle.path("out.txt"));
  for (const Chain& points : arcs) {
    auto arc = add(VectorElement::VectorArcLine, points);
    for (int k = 0; k < 2; ++k) {
      double px = 0.0, py = 0.0, x = 0.0, y = 0.0;
      ASSERT_TRUE(want >> px >> py >> x >> y);
      P out;
      ASSERT_EQ(1, arc->getAdsorbedGraphicsObjectPosition(P(px, py, 0), out, nullptr));
      EXPECT_NEAR(x, out.x, halfFloatSpacing(x) + 1e-9);
      EXPECT_NEAR(y, out.y, halfFloatSpacing(y) + 1e-9);
    }
  }
}

// Rectangle selection: the centres, the 40-pixel rule, the arc's line.
TEST_F(CircleEditing, RectangleSelectionTable) {
  auto roundR = add(VectorElement::VectorRoundR, {P(0, 0, 0), P(100, 0, 0)});
  auto round3 = add(VectorElement::VectorRound3, {P(-100, 0, 0), P(0, 100, 0), P(100, 0, 0)});
  auto round2 = add(VectorElement::VectorRound2, {P(-100, 0, 0), P(100, 0, 0)});
  auto arc = add(VectorElement::VectorArcLine, {P(100, 0, 0), P(0, 100, 0), P(-100, 0, 0)});
  struct Row {
    const char* what;
    std::shared_ptr<VectorElement> shape;
    P a, b;
    bool hit;
  };
  const Row rows[] = {
      {"RoundR centre", roundR, P(-5, -5, 0), P(5, 5, 0), true},
      {"RoundR inside, apart from the centre", roundR, P(20, 20, 0), P(30, 30, 0), false},
      {"RoundR across the line", roundR, P(95, -5, 0), P(105, 5, 0), true},
      {"Round3 window centre", round3, P(-5, -5, 0), P(5, 5, 0), true},
      {"Round2 centre, narrow", round2, P(-5, -5, 0), P(5, 5, 0), true},
      {"Round2 centre, wide", round2, P(-30, -5, 0), P(30, 5, 0), false},
      {"Round2 outside", round2, P(150, 150, 0), P(160, 160, 0), false},
      {"arc across its line", arc, P(-5, 95, 0), P(5, 105, 0), true},
      {"arc beside its line", arc, P(-5, 110, 0), P(5, 120, 0), false},
      {"arc below, off the arc", arc, P(-5, -105, 0), P(5, -95, 0), false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(row.hit, row.shape->acceptSelected(window(row.a), window(row.b))) << row.what;
}

// The arc's snap: kind 0 at a key point, 1 on the arc, -1 far off.
TEST_F(CircleEditing, ArcSnapKinds) {
  auto arc = add(VectorElement::VectorArcLine, {P(100, 0, 0), P(0, 100, 0), P(-100, 0, 0)});
  P out;
  EXPECT_EQ(0, arc->getAdsorbedGraphicsObjectPosition(P(100.01, 0, 0), out, nullptr));
  expectNear(P(100, 0, 0), out, 1e-12);
  const P on(100 * std::cos(1.0), 100 * std::sin(1.0), 0);
  EXPECT_EQ(1, arc->getAdsorbedGraphicsObjectPosition(on, out, nullptr));
  EXPECT_NEAR(0.0, (out - on).norm(), 0.03);
  EXPECT_EQ(-1, arc->getAdsorbedGraphicsObjectPosition(P(0, 50, 0), out, nullptr));
  EXPECT_EQ(-1, arc->getAdsorbedGraphicsObjectPosition(P(0, -100, 0), out, nullptr));
}

// The arc's extend along its circle: the arc of radius 100 about the
// origin from 30 to 150 degrees; a line x = 80 crosses the circle at
// (80, 60) on the arc and (80, -60) off it.
const double kX30 = 100.0 * std::cos(M_PI / 6.0);
const Chain kUpperArc = {P(kX30, 50, 0), P(0, 100, 0), P(-kX30, 50, 0)};

TEST_F(CircleEditing, ArcExtendAlongItsCircle) {
  struct Row {
    const char* what;
    Chain target;
    P pick;
    int preview;
    int result;
    int index;
    P moved;
  };
  const Row rows[] = {
      {"start towards the line", {P(80, -150, 0), P(80, -10, 0)}, P(86, 49, 0), 0, 0, 0, P(80, -60, 0)},
      {"a tie extends the end", {P(80, -150, 0), P(80, -10, 0)}, P(0, -50, 0), 0, 0, 2, P(80, -60, 0)},
      {"met only on the arc", {P(80, 10, 0), P(80, 150, 0)}, P(86, 49, 0), 0, -1, -1, P()},
      {"preview", {P(80, -150, 0), P(80, -10, 0)}, P(86, 49, 0), 1, 0, 0, P(80, -60, 0)},
  };
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      const auto previous = canvas.getGraphicsDrawObjects();
      for (const auto& object : previous)
        canvas.removeGraphics(std::weak_ptr<GraphicsDrawObject>(object));
      const Chain keys = kUpperArc;
      auto arc = add(VectorElement::VectorArcLine, keys);
      add(VectorElement::VectorLine, row.target);
      EXPECT_EQ(row.result, arc->exeGraphicsElementObjectExtend(row.pick, row.preview));
      const auto now = arc->getKPoints3D();
      EXPECT_EQ(keys[1], now[1]);  // the through point stays
      for (int k = 0; k < 3; k += 2) {
        if (row.result == 0 && row.preview == 0 && k == row.index)
          expectNear(row.moved, now[k], 1e-5);
        else
          EXPECT_EQ(keys[static_cast<size_t>(k)], now[k]);
      }
      if (row.result == 0) {
        EXPECT_EQ(row.index, arc->getPointCurrentIndex());
        if (row.preview != 0) {
          ASSERT_TRUE(arc->getMoveKpoint());
          expectNear(row.moved, arc->getMoveKpoint()->getPoint3d(), 1e-5);
        }
      }
    }
  }
}

// Towards arcs, rectangles and circles (the arc of radius 100 from 30 to
// 150 degrees; the circle of radius 100 about (160, 0) crosses it at
// (80, 60) on the arc and (80, -60) off it). A crossing with another arc
// or circle is moved onto the nearest of its 200 samples: for the circles
// that is the sample at 216 degrees about (160, 0) (the crossing lies at
// 216.87 degrees, the samples 1.8 degrees apart from key point 1, 0 or 1
// by type), for the arc from 200 to 240 degrees the one at 216.8.
TEST_F(CircleEditing, ArcExtendTowardsCurvesAndRectangles) {
  const double deg = M_PI / 180.0;
  auto onBig = [&](double degrees) { return P(160 + 100 * std::cos(degrees * deg), 100 * std::sin(degrees * deg), 0); };
  struct Row {
    const char* what;
    VectorElement::Type type;
    Chain clicks;
    P moved;
  };
  const Row rows[] = {
      {"RoundR", VectorElement::VectorRoundR, {P(160, 0, 0), P(260, 0, 0)}, onBig(216)},
      {"Round2", VectorElement::VectorRound2, {P(60, 0, 0), P(260, 0, 0)}, onBig(216)},
      {"Round3", VectorElement::VectorRound3, {P(60, 0, 0), P(160, 100, 0), P(260, 0, 0)}, onBig(216)},
      {"ArcLine", VectorElement::VectorArcLine, {onBig(200), onBig(220), onBig(240)}, onBig(216.8)},
      // Sides x = 80 and y = -40 cross the circle at (80, -60) and
      // (sqrt 8400, -40); the second is nearer the start.
      {"Rectangle2", VectorElement::VectorRectangle2, {P(80, -80, 0), P(120, -40, 0)}, P(std::sqrt(8400.0), -40, 0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto previous = canvas.getGraphicsDrawObjects();
    for (const auto& object : previous)
      canvas.removeGraphics(std::weak_ptr<GraphicsDrawObject>(object));
    auto arc = add(VectorElement::VectorArcLine, kUpperArc);
    auto other = add(row.type, row.clicks);
    if (auto rectangle = std::dynamic_pointer_cast<Rectangle2>(other)) {
      ASSERT_TRUE(rectangle->exeCalculationRectangleControlPoint());
      ASSERT_EQ(4, rectangle->getKPoints3D().size());
    }
    ASSERT_EQ(0, arc->exeGraphicsElementObjectExtend(P(86, 49, 0), 0));
    const auto now = arc->getKPoints3D();
    expectNear(row.moved, now[0], row.type == VectorElement::VectorRectangle2 ? 1e-4 : 1e-9);
    EXPECT_EQ(kUpperArc[1], now[1]);
    EXPECT_EQ(kUpperArc[2], now[2]);
  }
}

// 30 random arcs extended towards a random line, on a view of 20 px per
// metre: the moved end is sympy's crossing of the line with the circle that
// lies off the arc and nearest that end, within 1e-5 m (the crossings are
// found in window coordinates).
TEST_F(CircleEditing, ArcExtendTowardsALineEqualsSympy) {
  vkGLCameraParameters camera = toolbox_test::oneToOneCamera();
  camera.projectionMat(0, 0) *= 20.0;
  camera.projectionMat(1, 1) *= 20.0;
  GraphicsVectorAdapter::instance()->setGLCameraParameters(camera);
  ql_test::PythonOracle oracle;
  ASSERT_EQ(0, oracle.run(R"(
import math, random
from sympy import Point, Triangle, Rational, sqrt, N
random.seed(1662)
def on(c, r, a): return (c[0] + r * math.cos(a), c[1] + r * math.sin(a))
def angle_from(c, start, p, s):
    return (s * (math.atan2(p[1] - c[1], p[0] - c[0]) - start)) % (2 * math.pi)
cases, out = [], []
while len(cases) < 30:
    c = (random.uniform(-3, 3), random.uniform(-2, 2)); r = random.uniform(2, 6)
    a0 = random.uniform(0, 2 * math.pi); s = random.choice((-1, 1))
    theta = random.uniform(math.radians(60), math.radians(240))
    if abs(theta - math.pi) < math.radians(10): continue
    keys = [on(c, r, a0 + s * f * theta) for f in (0, random.uniform(0.3, 0.7), 1)]
    phi = a0 + s * (theta + random.uniform(math.radians(15), 2 * math.pi - theta - math.radians(15)))
    x1 = on(c, r, phi); x2 = on(c, r, random.uniform(0, 2 * math.pi))
    if math.dist(x1, x2) < 0.3 * r: continue
    # the second crossing must be clearly on or off the arc
    a2 = angle_from(c, a0, x2, s)
    if min(abs(a2), abs(a2 - theta), abs(a2 - 2 * math.pi)) < math.radians(5): continue
    ends = [(x1[0] + 0.5 * (x1[0] - x2[0]), x1[1] + 0.5 * (x1[1] - x2[1])),
            (x2[0] + 0.5 * (x2[0] - x1[0]), x2[1] + 0.5 * (x2[1] - x1[1]))]
    end = random.choice((0, 2))
    e = keys[end]; o = keys[2 - end]
    pick = (e[0] + 0.02 * (e[0] - o[0]) / math.dist(e, o), e[1] + 0.02 * (e[1] - o[1]) / math.dist(e, o))
    # exact: the circumcircle of the key points and the line through the ends
    K = [Point(Rational(repr(p[0])), Rational(repr(p[1]))) for p in keys]
    C = Triangle(*K).circumcenter; r2 = (K[0] - C).x**2 + (K[0] - C).y**2
    A, B = [Point(Rational(repr(p[0])), Rational(repr(p[1]))) for p in ends]
    d = B - A; f = A - C
    qa = d.x**2 + d.y**2; qb = 2 * (f.x * d.x + f.y * d.y); qc = f.x**2 + f.y**2 - r2
    roots = [(-qb + sg * sqrt(qb**2 - 4 * qa * qc)) / (2 * qa) for sg in (1, -1)]
    hits = [(N(A.x + t * d.x, 30), N(A.y + t * d.y, 30)) for t in roots]
    off = [h for h in hits if angle_from(c, a0, (float(h[0]), float(h[1])), s) > theta]
    E = (Rational(repr(e[0])), Rational(repr(e[1])))
    best = min(off, key=lambda h: (h[0] - E[0])**2 + (h[1] - E[1])**2)
    cases.append(' '.join(repr(v) for p in keys + ends + [pick] for v in p) + ' %d' % end)
    out.append('%s %s' % (N(best[0], 20), N(best[1], 20)))
open('cases.txt', 'w').write('\n'.join(cases))
open('out.txt', 'w').write('\n'.join(out))
)")) << oracle.log();
  std::ifstream cases(oracle.path("cases.txt")), want(oracle.path("out.txt"));
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    double v[12];
    int end = 0;
    for (double& x : v)
      ASSERT_TRUE(cases >> x);
    ASSERT_TRUE(cases >> end);
    double x = 0.0, y = 0.0;
    ASSERT_TRUE(want >> x >> y);
    const auto previous = canvas.getGraphicsDrawObjects();
    for (const auto& object : previous)
      canvas.removeGraphics(std::weak_ptr<GraphicsDrawObject>(object));
    const Chain keys = {P(v[0], v[1], 0), P(v[2], v[3], 0), P(v[4], v[5], 0)};
    auto arc = add(VectorElement::VectorArcLine, keys);
    add(VectorElement::VectorLine, {P(v[6], v[7], 0), P(v[8], v[9], 0)});
    ASSERT_EQ(0, arc->exeGraphicsElementObjectExtend(P(v[10], v[11], 0), 0))
        << v[0] << ' ' << v[1] << ' ' << v[2] << ' ' << v[3] << ' ' << v[4] << ' ' << v[5] << " line " << v[6] << ' '
        << v[7] << ' ' << v[8] << ' ' << v[9] << " pick " << v[10] << ' ' << v[11];
    EXPECT_EQ(end, arc->getPointCurrentIndex());
    const auto now = arc->getKPoints3D();
    expectNear(P(x, y, 0), now[end], 1e-5);
    EXPECT_EQ(keys[1], now[1]);
    EXPECT_EQ(keys[static_cast<size_t>(2 - end)], now[2 - end]);
  }
}

// Three collinear points make no circle: a three-point circle then neither
// snaps (not even at a key point) nor is selected.
TEST_F(CircleEditing, CollinearThreePointCircleIsInert) {
  auto circle = add(VectorElement::VectorRound3, {P(-50, 0, 0), P(0, 0, 0), P(50, 0, 0)});
  EXPECT_TRUE(circle->isCompleteGraphics());
  P out(7, 7, 7);
  EXPECT_EQ(-1, circle->getAdsorbedGraphicsObjectPosition(P(0.01, 0, 0), out, nullptr));
  EXPECT_EQ(-1, circle->getAdsorbedGraphicsObjectPosition(P(10, 30, 0), out, nullptr));
  EXPECT_EQ(P(7, 7, 7), out);
  EXPECT_FALSE(circle->acceptSelected(window(P(-5, -5, 0)), window(P(5, 5, 0))));
  EXPECT_FALSE(circle->acceptSelected(window(P(-60, -60, 0)), window(P(60, 60, 0))));
}

// A candidate whose key points throw: -1, one log line, the arc unchanged.
TEST_F(CircleEditing, AThrowingCandidateStopsTheArcExtend) {
  auto arc = add(VectorElement::VectorArcLine, kUpperArc);
  add(VectorElement::VectorLine, {P(80, -150, 0), P(80, -10, 0)});
  auto broken = std::make_shared<drawing_test::TwoPointShape>(1);
  for (const P& p : {P(-80, -150, 0), P(-80, -10, 0)})
    broken->appendPoint(std::make_shared<KPoint>(p));
  broken->setCompleteGraphics(true);
  canvas.appendGraphics(broken);
  broken->throwOnKeyPoints = true;
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    arcDebugLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureArcDebug);
    const int result = arc->exeGraphicsElementObjectExtend(P(86, 49, 0), 0);
    qInstallMessageHandler(previous);
    EXPECT_EQ(-1, result);
    EXPECT_EQ(kUpperArc[0], arc->getKPoints3D()[0]);
    ASSERT_EQ(1, arcDebugLines.size());
    EXPECT_TRUE(arcDebugLines[0].contains(" error! exception!"));
  }
}

}  // namespace circle_shapes_test
