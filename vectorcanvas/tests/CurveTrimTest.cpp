// Trimming arcs and circles at their crossings with other shapes, on a top
// view of 20 px per metre (world (0, 0) at the viewport centre). Crossings
// come from sympy; the new arcs' points are samples of the old curve.
#include "OneToOneView.h"
#include "TwoPointShape.h"

#include "vectorcanvas/ArcLine.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/Rectangle2.h"

#include "ql_test/PythonOracle.h"

#include <QStringList>

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace curve_trim_test {

using namespace KT::GraphicsVector;
using P = CCVector3d;
using Chain = std::vector<P>;
using Cache = QList<std::shared_ptr<GraphicsDrawObject>>;

QStringList trimDebugLines;
void captureTrimDebug(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg)
    trimDebugLines << text;
}

const double kDeg = M_PI / 180.0;
P polar(double r, double degrees) { return P(r * std::cos(degrees * kDeg), r * std::sin(degrees * kDeg), 0); }
// The angle of p about the origin, counter-clockwise from `fromDegrees`, in [0, 360).
double along(const P& p, double fromDegrees) {
  return std::fmod(std::atan2(p.y, p.x) / kDeg - fromDegrees + 720.0, 360.0);
}

// The segments that cut the curves, and sympy's crossings of each with the
// circle of radius `r` about the origin (exact, then to 20 digits).
struct Cutter {
  Chain points;
  double r;
};
const std::map<std::string, Cutter> kCutters = {
    {"x=0.5", {{P(0.5, 0, 0), P(0.5, 10, 0)}, 5}},
    {"x=2", {{P(2, 0, 0), P(2, 10, 0)}, 5}},
    {"x=-2", {{P(-2, 0, 0), P(-2, 10, 0)}, 5}},
    {"corner (3, 4)", {{P(3, 10, 0), P(3, 4, 0), P(10, 4, 0)}, 5}},
    {"radial 207", {{P(0, 0, 0), polar(12, 207)}, 10}},
    {"radial 148.28", {{P(0, 0, 0), polar(8, 148.28)}, 5}},
    {"radial 147.42", {{P(0, 0, 0), polar(8, 147.42)}, 5}},
    {"y=3", {{P(-10, 3, 0), P(10, 3, 0)}, 5}},
    {"y=-3", {{P(-10, -3, 0), P(10, -3, 0)}, 5}},
    {"y=4", {{P(-10, 4, 0), P(10, 4, 0)}, 5}},
    {"y=4.5", {{P(-10, 4.5, 0), P(10, 4.5, 0)}, 5}},
    {"diameter 30", {{polar(8, 210), polar(8, 30)}, 5}},
    {"tangent y=5", {{P(-10, 5, 0), P(10, 5, 0)}, 5}},
    {"far y=8", {{P(-10, 8, 0), P(10, 8, 0)}, 5}},
};

class CurveTrim : public toolbox_test::OneToOneView {
 protected:
  static void SetUpTestSuite() {
    ql_test::PythonOracle oracle;
    {
      std::ofstream cases(oracle.path("cases.txt"));
      cases.precision(17);
      for (const auto& [name, cutter] : kCutters) {
        cases << cutter.r;
        for (const P& p : cutter.points)
          cases << ' ' << p.x << ' ' << p.y;
        cases << '\n';
      }
    }
    ASSERT_EQ(0, oracle.run(R"(
from sympy import Point, Segment, Circle, Rational, N
out = []
for line in open('cases.txt'):
    v = [Rational(x) for x in line.split()]
    circle = Circle(Point(0, 0), v[0])
    pts = [Point(v[i], v[i + 1]) for i in range(1, len(v), 2)]
    hits = []
    for a, b in zip(pts, pts[1:]):
        for h in circle.intersection(Segment(a, b)):
            if h not in hits:
                hits.append(h)
    hits.sort(key=lambda h: (float(h.x), float(h.y)))
    out.append(' '.join('%s %s' % (N(h.x, 20), N(h.y, 20)) for h in hits))
open('out.txt', 'w').write('\n'.join(out) + '\n')
)")) << oracle.log();
    std::ifstream want(oracle.path("out.txt"));
    for (const auto& [name, cutter] : kCutters) {
      std::string line;
      std::getline(want, line);
      std::istringstream in(line);
      double x = 0.0, y = 0.0;
      while (in >> x >> y)
        crossings[name].emplace_back(x, y, 0.0);
    }
  }
  void SetUp() override {
    OneToOneView::SetUp();
    setPixelsPerMetre(20.0);
  }
  void TearDown() override {
    omp_set_num_threads(omp_get_num_procs());
    GraphicsVectorAdapter::instance()->clearGraphicsObjectCache();
    OneToOneView::TearDown();
  }
  static void setPixelsPerMetre(double scale) {
    vkGLCameraParameters camera = toolbox_test::oneToOneCamera();
    camera.projectionMat(0, 0) *= scale;
    camera.projectionMat(1, 1) *= scale;
    GraphicsVectorAdapter::instance()->setGLCameraParameters(camera);
  }
  void clearDrawing() {
    const auto objects = canvas.getGraphicsDrawObjects();
    for (const auto& object : objects)
      canvas.removeGraphics(std::weak_ptr<GraphicsDrawObject>(object));
  }
  std::shared_ptr<VectorElement> add(VectorElement::Type type, const Chain& points) {
    auto shape = GraphicsVectorAdapter::instance()->createVectorElement(type);
    for (const P& p : points)
      shape->acceptAppend(p);
    if (type == VectorElement::VectorPolyline)
      shape->setCompleteGraphics(true);
    // The window positions a drawn frame gives the key points (shapes are
    // told apart by them).
    for (const auto& k : shape->getPoints())
      k->setPoint2d(VectorMainipulation::pToView2d(k->getPoint3d()));
    canvas.appendGraphics(shape);
    return shape;
  }
  void addCutters(const std::vector<std::string>& names) {
    for (const std::string& name : names)
      add(kCutters.at(name).points.size() > 2 ? VectorElement::VectorPolyline : VectorElement::VectorLine,
          kCutters.at(name).points);
  }
  // A sentinel in the cache shows whether a trim replaced it.
  static std::shared_ptr<GraphicsDrawObject> fillCache() {
    auto sentinel = std::make_shared<drawing_test::TwoPointShape>();
    GraphicsVectorAdapter::instance()->assignGraphicsObjectCache({sentinel});
    return sentinel;
  }
  static std::vector<Chain> cachedArcs() {
    std::vector<Chain> arcs;
    for (const auto& object : GraphicsVectorAdapter::instance()->getGraphicsObjectCache()) {
      auto arc = std::dynamic_pointer_cast<ArcLine>(object);
      EXPECT_TRUE(arc);
      if (!arc)
        continue;
      EXPECT_TRUE(arc->isCompleteGraphics());
      const auto points = arc->getKPoints3D();
      arcs.emplace_back(points.begin(), points.end());
    }
    return arcs;
  }
  static Chain auxPoints(VectorElement& shape) {
    Chain out;
    for (const auto& k : shape.getAuxControlPoints())
      out.push_back(k->getPoint3d());
    return out;
  }
  static void expectNear(const P& want, const P& got, double tol) {
    EXPECT_NEAR(want.x, got.x, tol);
    EXPECT_NEAR(want.y, got.y, tol);
    EXPECT_NEAR(want.z, got.z, tol);
  }
  static std::map<std::string, Chain> crossings;
};
std::map<std::string, Chain> CurveTrim::crossings;

// The arc of radius 5 from 30 through 90 to 150 degrees (100 px).
const Chain kArc = {polar(5, 30), polar(5, 90), polar(5, 150)};

// One arc, the table of its trims, on 1 and on 4 threads. Angles along the
// arc are counted from its start; the pieces begin where the remainder's
// samples (1000) leave the removed piece's (500) by more than 1 px (0.57 to
// 0.72 degrees on 100 px), or for an inner piece by 0.5 px (0.29 to 0.5).
TEST_F(CurveTrim, ArcPiecesAgainstSympy) {
  const double x05 = along(crossings["x=0.5"][0], 30);
  const double x2 = along(crossings["x=2"][0], 30), xm2 = along(crossings["x=-2"][0], 30);
  ASSERT_NEAR(54.26, x05, 0.01);
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    SCOPED_TRACE(threads);
    {
      SCOPED_TRACE("crossed once, pick on the start side");
      clearDrawing();
      auto arc = add(VectorElement::VectorArcLine, kArc);
      addCutters({"x=0.5"});
      ASSERT_EQ(0, arc->exeGraphicsElementObjectTrim(polar(4.8, 50), 1));
      Chain piece = auxPoints(*arc);
      ASSERT_EQ(3u, piece.size());
      expectNear(kArc[0], piece[0], 1e-12);
      expectNear(polar(5, 50), piece[1], 1e-12);
      expectNear(crossings["x=0.5"][0], piece[2], 1e-4);
      ASSERT_EQ(0, arc->exeGraphicsElementObjectTrim(polar(4.8, 50), 0));
      const auto arcs = cachedArcs();
      ASSERT_EQ(1u, arcs.size());
      for (const P& p : arcs[0])
        EXPECT_NEAR(5.0, p.norm(), 1e-9);  // on the old arc
      EXPECT_GT(along(arcs[0][0], 30) - x05, 0.57);
      EXPECT_LT(along(arcs[0][0], 30) - x05, 0.72);
      expectNear(kArc[2], arcs[0][2], 1e-12);
      EXPECT_NEAR((along(arcs[0][0], 30) + 120.0) / 2.0, along(arcs[0][1], 30), 0.13);
      EXPECT_EQ(kArc[1], arc->getKPoints3D()[1]);  // the arc itself stays
    }
    {
      SCOPED_TRACE("crossed twice, pick between the crossings");
      clearDrawing();
      auto arc = add(VectorElement::VectorArcLine, kArc);
      addCutters({"x=2", "x=-2"});
      ASSERT_EQ(0, arc->exeGraphicsElementObjectTrim(polar(5.2, 95), 1));
      Chain piece = auxPoints(*arc);
      ASSERT_EQ(3u, piece.size());
      expectNear(crossings["x=2"][0], piece[0], 1e-4);
      expectNear(crossings["x=-2"][0], piece[2], 1e-4);
      ASSERT_EQ(0, arc->exeGraphicsElementObjectTrim(polar(5.2, 95), 0));
      const auto arcs = cachedArcs();
      ASSERT_EQ(2u, arcs.size());
      expectNear(kArc[0], arcs[0][0], 1e-12);
      EXPECT_GT(x2 - along(arcs[0][2], 30), 0.25);
      EXPECT_LT(x2 - along(arcs[0][2], 30), 0.55);
      EXPECT_GT(along(arcs[1][0], 30) - xm2, 0.25);
      EXPECT_LT(along(arcs[1][0], 30) - xm2, 0.55);
      expectNear(kArc[2], arcs[1][2], 1e-12);
      for (const Chain& a : arcs) {
        for (const P& p : a)
          EXPECT_NEAR(5.0, p.norm(), 1e-9);
        EXPECT_NEAR((along(a[0], 30) + along(a[2], 30)) / 2.0, along(a[1], 30), 0.13);
      }
    }
    {
      SCOPED_TRACE("a crossing at a polyline vertex counts once");
      clearDrawing();
      auto arc = add(VectorElement::VectorArcLine, kArc);
      addCutters({"corner (3, 4)"});
      ASSERT_EQ(1u, crossings["corner (3, 4)"].size());
      ASSERT_EQ(0, arc->exeGraphicsElementObjectTrim(polar(5, 100), 1));
      Chain piece = auxPoints(*arc);
      ASSERT_EQ(3u, piece.size());
      expectNear(kArc[2], piece[0], 1e-12);
      expectNear(crossings["corner (3, 4)"][0], piece[2], 1e-4);
      ASSERT_EQ(0, arc->exeGraphicsElementObjectTrim(polar(5, 100), 0));
      const auto arcs = cachedArcs();
      ASSERT_EQ(1u, arcs.size());
      expectNear(kArc[0], arcs[0][0], 1e-12);
      EXPECT_GT(along(P(3, 4, 0), 30) - along(arcs[0][2], 30), 0.57);
      EXPECT_LT(along(P(3, 4, 0), 30) - along(arcs[0][2], 30), 0.72);
    }
  }
}

// Every kind of other shape cuts the arc: the circle of radius 5 about
// (5, 0), as each circle shape or as an arc of it, crosses it at
// (2.5, 5 sin 60) on the arc; a rectangle's side x = 2.5 does the same (its
// bottom side meets the circle off the arc only).
TEST_F(CurveTrim, ArcCrossingsWithEveryKindOfShape) {
  struct Row {
    const char* what;
    VectorElement::Type type;
    Chain clicks;
  };
  const Row rows[] = {
      {"RoundR", VectorElement::VectorRoundR, {P(5, 0, 0), P(10, 0, 0)}},
      {"Round2", VectorElement::VectorRound2, {P(5, 5, 0), P(5, -5, 0)}},
      {"Round3", VectorElement::VectorRound3, {P(5, 5, 0), P(10, 0, 0), P(5, -5, 0)}},
      {"ArcLine", VectorElement::VectorArcLine, {P(5, 5, 0), P(5 - 5 * std::sqrt(0.5), 5 * std::sqrt(0.5), 0), P(0, 0, 0)}},
      {"Rectangle2", VectorElement::VectorRectangle2, {P(2.5, -1, 0), P(8, 8, 0)}},
  };
  const P crossing(2.5, 5 * std::sin(60 * kDeg), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    clearDrawing();
    auto arc = add(VectorElement::VectorArcLine, kArc);
    auto other = add(row.type, row.clicks);
    if (auto rectangle = std::dynamic_pointer_cast<Rectangle2>(other))
      ASSERT_TRUE(rectangle->exeCalculationRectangleControlPoint());
    ASSERT_EQ(0, arc->exeGraphicsElementObjectTrim(polar(5, 45), 1));
    const Chain piece = auxPoints(*arc);
    ASSERT_EQ(3u, piece.size());
    expectNear(crossing, piece[2], 1e-4);
    ASSERT_EQ(0, arc->exeGraphicsElementObjectTrim(polar(5, 45), 0));
    EXPECT_EQ(1u, cachedArcs().size());
  }
}

// What the arc trim refuses or leaves alone.
TEST_F(CurveTrim, ArcRefusalsAndNothingToDo) {
  struct Row {
    const char* what;
    Chain arc;
    std::vector<std::string> cutters;
    P pick;
    int mode;
    int result;
    int cached;  // arcs in the cache afterwards, -1 for the untouched sentinel
  };
  // 9 and 11 px along the circle from the crossing at 84.26 degrees.
  const double at = std::atan2(crossings["x=0.5"][0].y, crossings["x=0.5"][0].x) / kDeg;
  const double px9 = 2.0 * std::asin(9.0 / 200.0) / kDeg, px11 = 2.0 * std::asin(11.0 / 200.0) / kDeg;
  const Chain wide = {polar(10, -30), polar(10, 90), polar(10, 210)};
  const Row rows[] = {
      {"no crossing, preview", kArc, {"far y=8"}, polar(5, 60), 1, 0, -1},
      {"no crossing, perform", kArc, {"far y=8"}, polar(5, 60), 0, 0, -1},
      {"9 px from a crossing", kArc, {"x=0.5"}, polar(5, at - px9), 0, -1, -1},
      {"11 px from a crossing", kArc, {"x=0.5"}, polar(5, at - px11), 0, 0, 1},
      {"beyond the end", kArc, {"x=0.5"}, polar(5, 170), 0, -1, -1},
      {"another mode", kArc, {"x=0.5"}, polar(5, 50), 5, 0, -1},
      // 3 degrees (10.5 px) before the end of an arc of 200 px: fewer than
      // 20 of the 1000 samples remain.
      {"a remainder under 20 samples", wide, {"radial 207"}, polar(10, 100), 0, 0, 0},
      // Crossings 3 and 4.5 px before the end are one, too near the end.
      {"near duplicates near the end", kArc, {"radial 148.28", "radial 147.42"}, polar(5, 60), 0, 0, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    clearDrawing();
    auto arc = add(VectorElement::VectorArcLine, row.arc);
    addCutters(row.cutters);
    arc->appendAuxControlPoint({row.arc[0], row.arc[1], row.arc[2]});
    auto sentinel = fillCache();
    EXPECT_EQ(row.result, arc->exeGraphicsElementObjectTrim(row.pick, row.mode));
    EXPECT_TRUE(arc->getAuxControlPoints().isEmpty());
    const Cache cache = GraphicsVectorAdapter::instance()->getGraphicsObjectCache();
    if (row.cached < 0)
      EXPECT_TRUE(cache.size() == 1 && cache[0] == sentinel);
    else
      EXPECT_EQ(row.cached, cache.size());
  }
  // Not complete: refused before anything is touched.
  auto open = GraphicsVectorAdapter::instance()->createVectorElement(VectorElement::VectorArcLine);
  open->acceptAppend(kArc[0]);
  open->acceptAppend(kArc[1]);
  open->appendAuxControlPoint({kArc[0], kArc[1], kArc[2]});
  EXPECT_EQ(-1, open->exeGraphicsElementObjectTrim(polar(5, 50), 1));
  EXPECT_EQ(3, open->getAuxControlPoints().size());
}

// The circles cut by one chord. y = 3 crosses the circle of radius 5 at
// (-4, 3) and (4, 3): a pick on the small side leaves the large side,
// through its middle (0, -5), from picks near either chord end; a pick on
// the large side leaves the small side through (0, 5). The chords y = 4.5
// and y = 4 test the two probe depths: 1.15 r beyond a pick whose ray from
// the centre crosses the chord, 0.85 r when it does not (at 45 degrees the
// ray meets y = 4 at 5.66, inside 1.15 r).
TEST_F(CurveTrim, CircleLeavesTheOtherSideOfTheChord) {
  struct Shape {
    const char* name;
    VectorElement::Type type;
    Chain clicks;
  };
  const Shape shapes[] = {
      {"Round2", VectorElement::VectorRound2, {P(-5, 0, 0), P(5, 0, 0)}},
      {"Round3", VectorElement::VectorRound3, {P(-5, 0, 0), P(0, -5, 0), P(5, 0, 0)}},
      {"RoundR", VectorElement::VectorRoundR, {P(0, 0, 0), P(5, 0, 0)}},
  };
  struct Cut {
    const char* cutter;
    double degrees;
    P through;
  };
  const Cut cuts[] = {
      {"y=3", 48, P(0, -5, 0)},
      {"y=3", 132, P(0, -5, 0)},
      {"y=3", 260, P(0, 5, 0)},
      {"y=4.5", 90, P(0, -5, 0)},
      {"y=4", 45, P(0, 5, 0)},
  };
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    for (const Shape& shape : shapes) {
      for (const Cut& cut : cuts) {
        SCOPED_TRACE(std::string(shape.name) + " " + cut.cutter + " pick at " + std::to_string(cut.degrees) +
                     " threads " + std::to_string(threads));
        const Chain& chord = crossings[cut.cutter];
        ASSERT_EQ(2u, chord.size());
        clearDrawing();
        auto circle = add(shape.type, shape.clicks);
        addCutters({cut.cutter});
        const P pick = polar(5.1, cut.degrees);
        ASSERT_EQ(0, circle->exeGraphicsElementObjectTrim(pick, 1));
        const Chain piece = auxPoints(*circle);
        ASSERT_EQ(3u, piece.size());
        expectNear(polar(5, cut.degrees), piece[1], 1e-9);  // the circle's own snap
        const bool firstLeft = piece[0].x < 0;
        expectNear(chord[firstLeft ? 0 : 1], piece[0], 1e-4);
        expectNear(chord[firstLeft ? 1 : 0], piece[2], 1e-4);
        EXPECT_EQ(0, circle->exeGraphicsElementObjectTrim(pick, 0));
        const auto arcs = cachedArcs();
        ASSERT_EQ(1u, arcs.size());
        expectNear(piece[0], arcs[0][0], 1e-12);
        expectNear(piece[2], arcs[0][2], 1e-12);
        expectNear(cut.through, arcs[0][1], 1e-4);
        EXPECT_EQ(shape.clicks.size(), static_cast<size_t>(circle->getKPoints3D().size()));
      }
    }
  }
}

// Refusals and nothing to do, and four crossings.
TEST_F(CurveTrim, CircleRefusalsTable) {
  struct Row {
    const char* what;
    VectorElement::Type type;
    Chain clicks;
    std::vector<std::string> cutters;
    P pick;
    int mode;
    int result;
    int cached;  // -1: the sentinel stays
    double pixelsPerMetre;
  };
  const Chain round2 = {P(-5, 0, 0), P(5, 0, 0)}, round3 = {P(-5, 0, 0), P(0, -5, 0), P(5, 0, 0)},
              roundR = {P(0, 0, 0), P(5, 0, 0)};
  using T = VectorElement::Type;
  const T R2 = VectorElement::VectorRound2, R3 = VectorElement::VectorRound3, RR = VectorElement::VectorRoundR;
  const Row rows[] = {
      {"Round2 cut through its centre", R2, round2, {"diameter 30"}, polar(5, 120), 0, -1, -1, 20},
      {"RoundR cut through its centre", RR, roundR, {"diameter 30"}, polar(5, 120), 0, -1, -1, 20},
      {"Round3 cut through its centre goes ahead", R3, round3, {"diameter 30"}, polar(5, 120), 0, 0, 1, 20},
      {"tangent, preview", R2, round2, {"tangent y=5"}, polar(5, 250), 1, 0, -1, 20},
      {"tangent, perform", R2, round2, {"tangent y=5"}, polar(5, 250), 0, 0, -1, 20},
      {"no crossing", RR, roundR, {"far y=8"}, polar(5, 250), 0, 0, -1, 20},
      {"RoundR of radius 0.4", RR, {P(0, 0, 0), P(0.4, 0, 0)}, {"y=3"}, P(0, -0.4, 0), 0, -1, -1, 200},
      {"RoundR of radius 0.6", RR, {P(0, 0, 0), P(0.6, 0, 0)}, {"y=3"}, P(0, -0.6, 0), 0, 0, 1, 200},
      {"pick 7 px from a crossing", R2, round2, {"y=3"}, polar(5, 36.87 + 4), 0, -1, -1, 20},
      {"pick 5 px from Round2's first point", R2, round2, {"y=3"}, polar(5, 183), 0, -1, -1, 20},
      {"pick 5 px from Round3's third point", R3, round3, {"y=3"}, polar(5, 357), 0, -1, -1, 20},
      {"pick 5 px from Round3's second point", R3, round3, {"y=3"}, polar(5, 267), 0, 0, 1, 20},
      {"pick 5 px from RoundR's point", RR, roundR, {"y=3"}, polar(5, 357), 0, -1, -1, 20},
      {"another mode", R2, round2, {"y=3"}, polar(5, 90), 5, 0, -1, 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    setPixelsPerMetre(row.pixelsPerMetre);
    clearDrawing();
    auto circle = add(row.type, row.clicks);
    if (row.pixelsPerMetre > 100)  // a chord of the small circle
      add(VectorElement::VectorLine, {P(-1, row.clicks[1].x / 2, 0), P(1, row.clicks[1].x / 2, 0)});
    else
      addCutters(row.cutters);
    circle->appendAuxControlPoint({row.clicks[0], row.clicks[1]});
    auto sentinel = fillCache();
    EXPECT_EQ(row.result, circle->exeGraphicsElementObjectTrim(row.pick, row.mode));
    if (row.mode == 0)
      EXPECT_TRUE(circle->getAuxControlPoints().isEmpty());
    const Cache cache = GraphicsVectorAdapter::instance()->getGraphicsObjectCache();
    if (row.cached < 0)
      EXPECT_TRUE(cache.size() == 1 && cache[0] == sentinel);
    else
      EXPECT_EQ(row.cached, cache.size());
  }
  // Four crossings (chords y = 3 and y = -3): in angle order from the first
  // sample the pick at 15 degrees lies between the second and the third,
  // (4, -3) and (4, 3); only that piece goes, the arc left runs through
  // (-5, 0).
  setPixelsPerMetre(20);
  clearDrawing();
  auto circle = add(VectorElement::VectorRound2, round2);
  addCutters({"y=3", "y=-3"});
  ASSERT_EQ(0, circle->exeGraphicsElementObjectTrim(polar(5, 15), 1));
  const Chain piece = auxPoints(*circle);
  ASSERT_EQ(3u, piece.size());
  expectNear(P(4, -3, 0), piece[0], 1e-4);
  expectNear(P(4, 3, 0), piece[2], 1e-4);
  ASSERT_EQ(0, circle->exeGraphicsElementObjectTrim(polar(5, 15), 0));
  const auto arcs = cachedArcs();
  ASSERT_EQ(1u, arcs.size());
  expectNear(P(-5, 0, 0), arcs[0][1], 1e-4);
}

// A candidate that throws inside the parallel collection: logged once, 0,
// nothing changed, on 1 and 4 threads, for the arc and for a circle.
TEST_F(CurveTrim, AThrowingCandidateIsLoggedAndGivesZero) {
  auto arc = add(VectorElement::VectorArcLine, kArc);
  auto circle = add(VectorElement::VectorRound2, {P(-5, 0, 0), P(5, 0, 0)});
  addCutters({"x=0.5"});
  auto broken = drawing_test::TwoPointShape::make(P(-3, -10, 0), P(-3, 10, 0));
  canvas.appendGraphics(broken);
  broken->throwOnKeyPoints = true;
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    for (const auto& shape : {arc, circle}) {
      SCOPED_TRACE(shape->getName().toStdString());
      auto sentinel = fillCache();
      trimDebugLines.clear();
      const QtMessageHandler previous = qInstallMessageHandler(captureTrimDebug);
      const int result = shape->exeGraphicsElementObjectTrim(polar(5, 50), 0);
      qInstallMessageHandler(previous);
      EXPECT_EQ(0, result);
      ASSERT_EQ(1, trimDebugLines.size());
      EXPECT_TRUE(trimDebugLines[0].contains(" error! exception!"));
      EXPECT_EQ(sentinel, GraphicsVectorAdapter::instance()->getGraphicsObjectCache().value(0));
    }
  }
}

}  // namespace curve_trim_test
