// Snapping onto the drawing, orthogonal drawing and dragging what a pick
// found, on the one-to-one view (world x, y = window pixels around
// (512, 256)). The views's "Scale" is 100 unless a case says otherwise: the
// shapes' snap reach is 3 and the crossings' reach 7 world units.
#include "CanvasInteraction.h"

#include "vectorcanvas/Angle3PointAnnotation.h"
#include "vectorcanvas/AngleAnnotation.h"
#include "vectorcanvas/AreaAnnotation.h"
#include "vectorcanvas/CoordinateAnnotation.h"
#include "vectorcanvas/ImageAnnotation.h"
#include "vectorcanvas/LengthAnnotation.h"
#include "vectorcanvas/Polyline.h"

#include "ql_test/PythonOracle.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace KT::GraphicsVector;
using P3 = Vector3Tpl<double>;

class CanvasSnap : public canvas_test::Interaction {
 protected:
  void SetUp() override {
    Interaction::SetUp();
    auto adapter = GraphicsVectorAdapter::instance();
    adapter->setAdsorptionGraphicsEnable(true);
    adapter->setProperty("Scale", 100.0);
  }
  // The snap of the mouse at (x, y); `out` starts at a marker value.
  int snapAt(double x, double y, P3& out, std::shared_ptr<GraphicsDrawObject> current = nullptr) {
    setMouse(x, y);
    out = P3(-999, -999, -999);
    return canvas.exeAdsorbedGraphicsObjectPosition(P3(x, y, 0), out, current);
  }
};

void expectNear(const P3& want, const P3& got, double tolerance) {
  EXPECT_NEAR(want.x, got.x, tolerance);
  EXPECT_NEAR(want.y, got.y, tolerance);
  EXPECT_NEAR(want.z, got.z, tolerance);
}

// Two crossing lines: the crossing within reach wins over a nearer end or
// projection while both are unselected; with one selected, the other's
// own snap point comes back with its code; a crossing out of reach is not
// taken. Points from sympy.
TEST_F(CanvasSnap, CrossingsBeforeSnapPointsAgainstSympy) {
  const P3 a0(-40, -10, 0), a1(40, 10, 0), b0(-3, -40, 0), b1(2.5, 3.5, 0);
  auto a = add(VectorElement::VectorLine, {a0, a1});
  auto b = add(VectorElement::VectorLine, {b0, b1});
  enum Want { Crossing,
              BEnd,
              BProjection };
  struct Row {
    // The mouse: (x, y), or -d: d units from the crossing along b towards b0.
    double x, y, along;
    bool aSelected;
    int code;
    Want want;
  } rows[] = {
      {2.5, 3.8, 0, false, 0, Crossing},  // b's end 0.3 away, the crossing 3.3
      {2.5, 3.8, 0, true, 0, BEnd},
      {1.5, -3, 0, false, 0, Crossing},
      {1.5, -3, 0, true, 1, BProjection},
      {0, -8, 0, false, 1, BProjection},  // the crossing 8.8 away
      {0, 0, 6.9, false, 0, Crossing},
      {0, 0, 7.1, false, 1, BProjection},
  };
  ql_test::PythonOracle oracle;
  std::ostringstream script;
  script.precision(17);
  script << "from sympy import Point2D, Segment2D, Line2D, nsimplify, N\n"
            "q = lambda v: nsimplify(v, rational=True)\n"
            "A = Segment2D(Point2D(-40, -10), Point2D(40, 10))\n"
            "B = Segment2D(Point2D(-3, -40), Point2D(q(2.5), q(3.5)))\n"
            "X = A.intersection(B)[0]\n"
            "u = (B.p1 - B.p2) / B.length\n"
            "rows = [";
  for (const Row& r : rows)
    script << "(" << r.x << "," << r.y << "," << r.along << "),";
  script << "]\n"
            "with open('out.txt', 'w') as f:\n"
            "  for x, y, d in rows:\n"
            "    M = X + u * q(d) if d else Point2D(q(x), q(y))\n"
            "    F = Line2D(B.p1, B.p2).projection(M)\n"
            "    f.write(' '.join(repr(float(N(v, 30))) for v in (M.x, M.y, X.x, X.y, F.x, F.y)) + '\\n')\n";
  ASSERT_EQ(0, oracle.run(script.str())) << oracle.log();
  std::ifstream in(oracle.path("out.txt"));
  for (const Row& r : rows) {
    double mx, my, xx, xy, fx, fy;
    ASSERT_TRUE(in >> mx >> my >> xx >> xy >> fx >> fy);
    SCOPED_TRACE(testing::Message() << "mouse " << mx << ", " << my << (r.aSelected ? ", a selected" : ""));
    a->setSelected(r.aSelected);
    P3 out;
    EXPECT_EQ(r.code, snapAt(mx, my, out));
    const P3 want = r.want == Crossing ? P3(xx, xy, 0) : r.want == BEnd ? b1
                                                                        : P3(fx, fy, 0);
    expectNear(want, out, 2e-4);
  }
}

// Crossings of the two classes of shapes, in both orders of the list:
// circles of centre (0, 0) and (12, 0), radius 10, and the line y = 0.
TEST_F(CanvasSnap, CrossingsOfLinesAndCircles) {
  using Points = std::vector<P3>;
  const Points circleA = {{0, 0, 0}, {10, 0, 0}}, circleB = {{12, 0, 0}, {12, 10, 0}};
  const Points line = {{-30, 0, 0}, {30, 0, 0}};
  const struct {
    const char* name;
    VectorElement::Type firstType;
    Points first;
    VectorElement::Type secondType;
    Points second;
    P3 mouse, want;
  } cases[] = {
      {"line, circle", VectorElement::VectorLine, line, VectorElement::VectorRoundR, circleA, {10.4, 0.5, 0}, {10, 0, 0}},
      {"circle, line", VectorElement::VectorRoundR, circleA, VectorElement::VectorLine, line, {-10.4, -0.3, 0}, {-10, 0, 0}},
      {"circle, circle", VectorElement::VectorRoundR, circleA, VectorElement::VectorRoundR, circleB, {6.3, 8.2, 0}, {6, 8, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = add(c.firstType, c.first);
    auto b = add(c.secondType, c.second);
    P3 out;
    EXPECT_EQ(0, snapAt(c.mouse.x, c.mouse.y, out));
    expectNear(c.want, out, 2e-4);
    canvas.removeGraphics(std::weak_ptr<GraphicsDrawObject>(a));
    canvas.removeGraphics(std::weak_ptr<GraphicsDrawObject>(b));
  }
}

TEST_F(CanvasSnap, ASelfCrossingPolylineSnapsToItsCrossing) {
  add(VectorElement::VectorPolyline, {{-20, -20, 0}, {20, 20, 0}, {20, -20, 0}, {-20, 20, 0}});
  P3 out;
  EXPECT_EQ(0, snapAt(1.0, 2.5, out));
  expectNear(P3(0, 0, 0), out, 2e-4);
}

TEST_F(CanvasSnap, NothingSnapsTable) {
  auto adapter = GraphicsVectorAdapter::instance();
  auto line = add(VectorElement::VectorLine, {{-20, 0, 0}, {20, 0, 0}});
  P3 out;
  // Snapping off: -1 and the output untouched, with the line right there.
  adapter->setAdsorptionGraphicsEnable(false);
  EXPECT_EQ(-1, snapAt(1, 0.5, out));
  EXPECT_EQ(P3(-999, -999, -999), out);
  adapter->setAdsorptionGraphicsEnable(true);
  EXPECT_EQ(1, snapAt(6, 0.5, out));
  // Nothing under the mouse.
  EXPECT_EQ(-1, snapAt(1, 60, out));
  EXPECT_EQ(P3(-999, -999, -999), out);

  // An annotation, a layer and a loose control point under the mouse never
  // give a snap point.
  canvas.removeGraphics(std::weak_ptr<GraphicsDrawObject>(line));
  canvas.appendGraphics(std::make_shared<canvas_test::StandInAnnotation>(MarkArea));
  canvas.appendGraphics(std::make_shared<canvas_test::StandInAnnotation>(MarkLength));
  canvas.appendGraphics(std::make_shared<canvas_test::StandInLayer>());
  ASSERT_EQ(3u, canvas.getRectGraphicsObjects().size());
  EXPECT_EQ(-1, snapAt(1, 0.5, out));
  EXPECT_EQ(P3(-999, -999, -999), out);
}

// Every kind of annotation and both layers, each a candidate under the
// mouse, offer no snap point: -1 and the output untouched.
TEST_F(CanvasSnap, RealAnnotationsAndLayersNeverSnap) {
  using Points = std::vector<P3>;
  const struct {
    std::shared_ptr<AnnotationElement> annotation;
    Points points;
  } annotations[] = {
      {std::make_shared<LengthAnnotation>(), {{0, 0, 0}, {20, 0, 0}}},
      {std::make_shared<AngleAnnotation>(), {{0, 0, 0}, {30, 0, 0}, {0, 0, 0}, {0, 30, 0}}},
      {std::make_shared<Angle3PointAnnotation>(), {{30, 0, 0}, {0, 0, 0}, {0, 30, 0}}},
      {std::make_shared<AreaAnnotation>(), {{0, 0, 0}, {20, 0, 0}, {20, 20, 0}}},
      {std::make_shared<CoordinateAnnotation>(), {{0, 0, 0}, {20, 20, 0}}},
      {std::make_shared<ImageAnnotation>(), {{0, 0, 0}}},
  };
  for (const auto& a : annotations) {
    for (const P3& p : a.points)
      a.annotation->acceptAppend(p);
    placeHandles(a.annotation->getKPoints());
    canvas.appendGraphics(a.annotation);
  }
  // The angles are picked by what their last 2-D pass drew (a fixed label
  // size: no fonts needed).
  const auto label = [](const QString&) { return QRect(0, 0, 40, 12); };
  std::static_pointer_cast<AngleAnnotation>(annotations[1].annotation)->layout2D(label);
  std::static_pointer_cast<Angle3PointAnnotation>(annotations[2].annotation)->layout2D(label);
  const Points box = {{2, 2, 0}, {12, 2, 0}, {12, 12, 0}, {2, 12, 0}};
  addLayer<ImageLayer>(box);
  addLayer<TextLayer>(box);
  setMouse(0.5, 0.5);
  ASSERT_EQ(8u, canvas.getRectGraphicsObjects().size()) << "all are candidates";
  P3 out;
  EXPECT_EQ(-1, snapAt(0.5, 0.5, out));
  EXPECT_EQ(P3(-999, -999, -999), out);
}

// A "Scale" that is no positive finite number counts as 1: the reach is
// then 0.03 (snap) and 0.07 (crossing) world units, with no division by 0.
TEST_F(CanvasSnap, AScaleThatIsNoPositiveNumberCountsAsOne) {
  add(VectorElement::VectorLine, {{-20, 0, 0}, {20, 0, 0}});
  add(VectorElement::VectorLine, {{5, -20, 0}, {5, 20, 0}});
  auto adapter = GraphicsVectorAdapter::instance();
  for (const QVariant& scale : {QVariant(0.0), QVariant(-2.0), QVariant(std::nan("")), QVariant(QStringLiteral("x")),
                                QVariant(1.0)}) {
    SCOPED_TRACE(scale.toString().toStdString());
    adapter->setProperty("Scale", scale);
    P3 out;
    EXPECT_EQ(1, snapAt(-3, 0.02, out));
    EXPECT_EQ(1.0, VectorMainipulation::getEquivalentScale());
    expectNear(P3(-3, 0, 0), out, 1e-6);
    EXPECT_EQ(-1, snapAt(-3, 0.05, out));
    EXPECT_EQ(0, snapAt(5.05, 0.03, out)) << "crossing at 0.058";
    expectNear(P3(5, 0, 0), out, 1e-5);
    EXPECT_EQ(1, snapAt(5.01, 0.075, out)) << "crossing at 0.076: the vertical's projection";
    expectNear(P3(5, 0.075, 0), out, 1e-5);
  }
}

// The same answers on one thread and on four among many shapes, with a
// shape whose hit test throws and one whose snap routine throws.
TEST_F(CanvasSnap, ThreadsAndThrowingCandidates) {
  for (int i = 0; i < 300; ++i)
    add(VectorElement::VectorLine, {{-100.0 + i * 0.5, 10, 0}, {-100.0 + i * 0.5, 40, 0}});
  add(VectorElement::VectorLine, {{-20, 0, 0}, {20, 0, 0}});
  canvas.appendGraphics(std::make_shared<canvas_test::ThrowingShape>());
  canvas.appendGraphics(std::make_shared<canvas_test::ThrowingSnapShape>());
  const struct {
    double x, y;
  } mice[] = {{6.25, 0.5}, {-30.25, 20.0}, {0.1, 9.0}, {-99.8, 41.5}};
  std::vector<std::pair<int, P3>> first;
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    std::vector<std::pair<int, P3>> results;
    for (const auto& m : mice) {
      P3 out;
      canvas_test::capturedDebug().clear();
      const int code = snapAt(m.x, m.y, out);
      EXPECT_TRUE(canvas_test::capturedDebug().contains(" error! exception!"));
      results.emplace_back(code, out);
    }
    if (threads == 1)
      first = results;
    else
      EXPECT_EQ(first, results);
  }
  EXPECT_EQ(1, first[0].first);
  EXPECT_EQ(P3(6.25, 0, 0), first[0].second);
  // Midway between two lines: the earlier one, whatever the threads.
  EXPECT_EQ(1, first[1].first);
  EXPECT_EQ(P3(-30.5, 20, 0), first[1].second);
}

class CanvasOrtho : public canvas_test::Interaction {
 protected:
  void SetUp() override {
    Interaction::SetUp();
    auto adapter = GraphicsVectorAdapter::instance();
    adapter->setGraphicType(GraphicDrawVector);
    adapter->setDrawElementType(VectorElement::VectorLine);
    adapter->setOrthDrawingEnable(true);
    adapter->setAcceptUpdateReferencePoint(true);
    adapter->setAcivateEntityReferenceLine(true);
  }
};

TEST_F(CanvasOrtho, TheLargerOffsetDecidesTiesKeepY) {
  auto adapter = GraphicsVectorAdapter::instance();
  const P3 reference(4, 6, 0);
  adapter->updateOrthDrawReferencePoint(reference);
  const struct {
    double dx, dy;  // pixels from the reference, y up
    double wantX, wantY;
  } cases[] = {
      {10, -3, 14, 6},  // 10 right, 3 down: the reference's y
      {3, -10, 4, -4},  // 3 right, 10 down: the reference's x
      {7, -7, 11, 6},   // equal: the reference's y
      {-2, 9, 4, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
    P3 out;
    EXPECT_EQ(0, canvas.exeGraphicsObjectOrthDrawing(P3(reference.x + c.dx, reference.y + c.dy, 0), out));
    expectNear(P3(c.wantX, c.wantY, 0), out, 1e-9);
    EXPECT_EQ(canvas.exeTransformEntityPosition(QVector3D(float(out.x), float(out.y), float(out.z))), out)
        << "on the drawing plane";
  }
  // Arcs do not draw orthogonally: -1, output untouched.
  adapter->setDrawElementType(VectorElement::VectorArcLine);
  P3 out(-1, -1, -1);
  EXPECT_EQ(-1, canvas.exeGraphicsObjectOrthDrawing(P3(10, 3, 0), out));
  EXPECT_EQ(P3(-1, -1, -1), out);
}

class CanvasDrag : public canvas_test::Interaction {
 protected:
  void SetUp() override {
    Interaction::SetUp();
    GraphicsVectorAdapter::instance()->setProperty("Scale", 100.0);
    polyline = add(VectorElement::VectorPolyline, {{0, 0, 0}, {100, 0, 0}, {100, 100, 0}});
    line = add(VectorElement::VectorLine, {{200, 50, 0}, {200, -50, 0}});
    canvas.setPickupGraphicsObjectEnable(true);
    canvas.setInputSource([this] { return Qt::LeftButton; }, [this] { return modifiers; });
    polyline->setSelected(true);
    point()->setSelected(true);  // as the 3-D pass copies it
  }
  std::shared_ptr<KPoint> point() const { return polyline->getPoints()[2]; }
  void pick(unsigned id) { ASSERT_EQ(&canvas, canvas.findOwnChild(id)); }
  P3 at(int i) const { return polyline->getPoints()[i]->getPoint3d(); }

  std::shared_ptr<VectorElement> polyline, line;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

TEST_F(CanvasDrag, ClonesOncePerPickAndOneSignal) {
  int changed = 0;
  const auto connection = QObject::connect(GraphicsVectorAdapter::instance().get(),
                                           &GraphicsVectorAdapter::signalGraphicsDrawObjectChanged, [&] { ++changed; });
  pick(point()->getUniqueID());
  setMouse(110, 90);
  EXPECT_TRUE(canvas.move3D({1, 1, 0}));
  const GraphicsList clones = canvas.getCloneGraphicsDrawObjects();
  setMouse(120, 80);
  EXPECT_TRUE(canvas.move3D({1, 1, 0}));
  EXPECT_EQ(1, changed);
  EXPECT_EQ(clones, canvas.getCloneGraphicsDrawObjects()) << "taken once";
  // The state before the drag, outside the object list, taking no points.
  ASSERT_EQ(1u, clones.size());
  auto clone = std::dynamic_pointer_cast<Polyline>(clones[0]);
  ASSERT_TRUE(clone);
  EXPECT_EQ(P3(100, 100, 0), clone->getKPoints3D()[2]);
  EXPECT_FALSE(clone->IsAcceptAppend());
  EXPECT_EQ(2u, canvas.getGraphicsDrawObjects().size());
  EXPECT_EQ(P3(120, 80, 0), at(2));

  pick(point()->getUniqueID());
  EXPECT_TRUE(canvas.getCloneGraphicsDrawObjects().empty()) << "the pick ended the drag";
  EXPECT_TRUE(canvas.move3D({1, 1, 0}));
  EXPECT_EQ(2, changed);
  ASSERT_EQ(1u, canvas.getCloneGraphicsDrawObjects().size());
  EXPECT_NE(clones[0], canvas.getCloneGraphicsDrawObjects()[0]);
  QObject::disconnect(connection);

  // The move flag cleared: nothing moves, no clones, no signal; still true.
  pick(point()->getUniqueID());
  canvas.setMoveEnable(false);
  setMouse(150, 70);
  EXPECT_TRUE(canvas.move3D({1, 1, 0}));
  EXPECT_TRUE(canvas.getCloneGraphicsDrawObjects().empty());
  EXPECT_FALSE(canvas.isDragStarted());
  EXPECT_EQ(P3(120, 80, 0), at(2));
}

TEST_F(CanvasDrag, AControlPointGoesToTheSnappedMouse) {
  auto adapter = GraphicsVectorAdapter::instance();
  struct Case {
    bool snapping;
    P3 want;
    int style;
  } cases[] = {
      {true, P3(200, 50, 0), 1},  // the line's end: code 0
      {false, P3(201, 51, 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.snapping);
    adapter->setAdsorptionGraphicsEnable(c.snapping);
    point()->setPoint3d(P3(100, 100, 0));
    point()->setStyle(KPoint::PointCircle);
    pick(point()->getUniqueID());
    setMouse(201, 51);
    EXPECT_TRUE(canvas.move3D({7, 7, 0}));
    EXPECT_EQ(c.want, at(2));
    EXPECT_EQ(c.style, int(point()->getStyle()));
    EXPECT_TRUE(point()->property("drag").toBool());
    EXPECT_EQ(P3(100, 0, 0), at(1)) << "the others stay";
  }
}

TEST_F(CanvasDrag, CtrlMovesTheOwnerByTheDisplacement) {
  modifiers = Qt::ControlModifier;
  pick(point()->getUniqueID());
  setMouse(300, 0);
  EXPECT_TRUE(canvas.move3D({2, -3, 0}));
  EXPECT_EQ(P3(2, -3, 0), at(0));
  EXPECT_EQ(P3(102, -3, 0), at(1));
  EXPECT_EQ(P3(102, 97, 0), at(2));
}

TEST_F(CanvasDrag, ARefusedPositionKeepsThePointMarkedAsDragged) {
  point()->setStyle(KPoint::PointCircle);
  pick(point()->getUniqueID());
  // Onto its neighbour: the polyline refuses.
  setMouse(100, 0);
  EXPECT_TRUE(canvas.move3D({0, -100, 0}));
  EXPECT_EQ(P3(100, 100, 0), at(2));
  EXPECT_TRUE(point()->property("drag").toBool());
  EXPECT_EQ(KPoint::PointCircle, point()->getStyle());
}

TEST_F(CanvasDrag, WhatMovesByKind) {
  auto adapter = GraphicsVectorAdapter::instance();
  // A selected shape itself does not move.
  pick(polyline->getUniqueID());
  setMouse(50, 50);
  EXPECT_TRUE(canvas.move3D({5, 5, 0}));
  EXPECT_EQ(P3(100, 100, 0), at(2));
  EXPECT_EQ(P3(0, 0, 0), at(0));

  // Neither does an unselected point, nor one that refuses moving.
  point()->setSelected(false);
  pick(point()->getUniqueID());
  EXPECT_TRUE(canvas.move3D({5, 5, 0}));
  point()->setSelected(true);
  point()->setAcceptEnableMove(false);
  pick(point()->getUniqueID());
  EXPECT_TRUE(canvas.move3D({5, 5, 0}));
  EXPECT_EQ(P3(100, 100, 0), at(2));
  point()->setAcceptEnableMove(true);

  // A length annotation moves its handles by the displacement.
  auto length = std::make_shared<LengthAnnotation>();
  length->acceptAppend({0, -100, 0});
  length->acceptAppend({50, -100, 0});
  length->setSelected(true);
  canvas.appendGraphics(length);
  // A layer moves by the displacement in 3-D (it does not turn).
  auto layer = std::make_shared<canvas_test::StandInLayer>();
  layer->setSelected(true);
  canvas.appendGraphics(layer);
  // Another annotation's marking point goes to the mouse, snapped.
  auto area = std::make_shared<canvas_test::StandInAnnotation>(MarkArea);
  area->setSelected(true);
  canvas.appendGraphics(area);
  adapter->setAdsorptionGraphicsEnable(true);
  canvas.setMoveEnable(true);
  canvas.setDragStarted(true);
  canvas.getFindGraphicsObjects() = {length, layer, area};
  setMouse(199, 49.5);
  EXPECT_TRUE(canvas.move3D({2, 3, 0}));
  EXPECT_EQ(P3(2, -97, 0), length->getAuxControlPoint()[0]->getPoint3d());
  EXPECT_EQ(P3(52, -97, 0), length->getAuxControlPoint()[1]->getPoint3d());
  EXPECT_EQ(P3(0, -100, 0), length->getKPoints()[0]->getPoint3d()) << "only the handles";
  EXPECT_EQ(std::vector<P3>{P3(2, 3, 0)}, layer->moved3D);
  EXPECT_TRUE(layer->moved2D.empty());
  EXPECT_TRUE(area->moved2D.empty());
  EXPECT_EQ(P3(200, 50, 0), area->marking->getPoint3d());
  EXPECT_EQ(1, int(area->marking->getStyle()));
  EXPECT_TRUE(area->marking->property("drag").toBool());
  // Snapping off: at the mouse, style 0, not marked.
  adapter->setAdsorptionGraphicsEnable(false);
  EXPECT_TRUE(canvas.move3D({2, 3, 0}));
  EXPECT_EQ(P3(199, 49.5, 0), area->marking->getPoint3d());
  EXPECT_EQ(0, int(area->marking->getStyle()));
  EXPECT_FALSE(area->marking->property("drag").toBool());
}

// A picked layer turns to face the mouse while its rotation flag is set,
// else it moves by the displacement; never both.
TEST_F(CanvasDrag, ALayerTurnsWhileRotatingElseMovesByTheDisplacement) {
  const P3 delta(2, 3, 0);
  for (bool rotating : {false, true}) {
    SCOPED_TRACE(rotating);
    auto standIn = std::make_shared<canvas_test::StandInLayer>();
    standIn->setSelected(true);
    standIn->setRotationEnable(rotating);
    canvas.appendGraphics(standIn);
    pick(standIn->getUniqueID());
    EXPECT_TRUE(canvas.move3D(delta));
    EXPECT_EQ(rotating ? std::vector<P3>{delta} : std::vector<P3>{}, standIn->moved2D);
    EXPECT_EQ(rotating ? std::vector<P3>{} : std::vector<P3>{delta}, standIn->moved3D);

    // A real one, 100 x 50 with corner 0 at the lower left; the mouse
    // straight above its centre.
    auto layer = addLayer<ImageLayer>({{-300, -100, 0}, {-200, -100, 0}, {-200, -50, 0}, {-300, -50, 0}});
    layer->setSelected(true);
    layer->setRotationEnable(rotating);
    const QVector3D above = window(-250, 0);
    auto adapter = GraphicsVectorAdapter::instance();
    adapter->setProperty("mouseviewpoint", above);
    adapter->setProperty("mouselastpvp", above);
    pick(layer->getUniqueID());
    EXPECT_TRUE(canvas.move3D(delta));
    // Turning puts the first edge at the top, corner 0 at its left.
    const std::vector<P3> want = rotating ? std::vector<P3>{{-300, -50, 0}, {-200, -50, 0}, {-200, -100, 0}, {-300, -100, 0}}
                                          : std::vector<P3>{{-298, -97, 0}, {-198, -97, 0}, {-198, -47, 0}, {-298, -47, 0}};
    const auto corners = layer->getKPoints3D();
    ASSERT_EQ(4, corners.size());
    for (int i = 0; i < 4; ++i)
      expectNear(want[size_t(i)], corners[i], 1e-3);
    canvas.removeGraphics(std::weak_ptr<GraphicsDrawObject>(standIn));
    canvas.removeGraphics(std::weak_ptr<GraphicsDrawObject>(layer));
  }
}

// Dragging a corner of either layer rebuilds the box from the opposite
// corner; dragging an edge handle moves only its edge. The corners and
// handles take the layer's selection in its 3-D pass, as the drag needs.
TEST_F(CanvasDrag, ALayerCornerOrEdgeDragResizesTheLayer) {
  using Points = std::vector<P3>;
  const Points box = {{-300, -100, 0}, {-200, -100, 0}, {-200, -50, 0}, {-300, -50, 0}};
  const struct {
    const char* name;
    bool text;
    bool edge;  // edge handle 1, else corner 2
    Points want;
  } cases[] = {
      {"image, corner", false, false, {{-300, -100, 0}, {-170, -100, 0}, {-170, -30, 0}, {-300, -30, 0}}},
      {"text, corner", true, false, {{-300, -100, 0}, {-170, -100, 0}, {-170, -30, 0}, {-300, -30, 0}}},
      {"image, edge", false, true, {{-300, -100, 0}, {-170, -100, 0}, {-170, -50, 0}, {-300, -50, 0}}},
      {"text, edge", true, true, {{-300, -100, 0}, {-170, -100, 0}, {-170, -50, 0}, {-300, -50, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<LayerElement> layer;
    if (c.text)
      layer = addLayer<TextLayer>(box);
    else
      layer = addLayer<ImageLayer>(box);
    layer->setSelected(true);
    vkGLDrawContext pass3D;
    pass3D.drawingFlags = vkGLDrawContext::DRAW_3D;
    layer->updateControlPoint(pass3D);
    for (const auto& k : layer->getKPoints() + layer->getAuxControlPoint())
      EXPECT_TRUE(k->isSelected());
    // The pass had no GL camera: the window positions again.
    placeHandles(layer->getKPoints() + layer->getAuxControlPoint());

    const std::shared_ptr<KPoint> handle = c.edge ? layer->getAuxControlPoint()[1] : layer->getKPoints()[2];
    const Vector3Tpl<double> at = handle->getPoint3d();
    // The press's hit test names the handle under the mouse.
    GraphicsVectorAdapter::instance()->setProperty("mouseviewpoint", window(at.x, at.y));
    ASSERT_TRUE(layer->acceptSelected(pixel(at.x - 1, at.y - 1), pixel(at.x + 1, at.y + 1)));
    pick(handle->getUniqueID());
    ASSERT_EQ(GraphicsList{handle}, canvas.getFindGraphicsObjects());
    setMouse(-170, c.edge ? -75 : -30);
    EXPECT_TRUE(canvas.move3D({30, 20, 0}));
    const auto corners = layer->getKPoints3D();
    ASSERT_EQ(4, corners.size());
    for (int i = 0; i < 4; ++i)
      expectNear(c.want[size_t(i)], corners[i], 1e-9);
    EXPECT_TRUE(handle->property("drag").toBool());
    canvas.removeGraphics(std::weak_ptr<GraphicsDrawObject>(layer));
  }
}

// The real annotations of each kind that accept moving: the length's
// handles by the displacement (see WhatMovesByKind), the coordinate's label
// anchor to the snapped mouse, and nothing of an angle (its own move does
// nothing) or an area (no marking point; its vertices drag one by one).
TEST_F(CanvasDrag, RealAnnotationsDragByKind) {
  using Points = std::vector<P3>;
  auto adapter = GraphicsVectorAdapter::instance();
  const struct {
    const char* name;
    std::shared_ptr<AnnotationElement> annotation;
    Points points;
    bool snapping;
    int anchorStyle;  // -1: nothing moves, else point 1 goes to `anchor`
    P3 anchor;
  } cases[] = {
      {"angle", std::make_shared<AngleAnnotation>(), {{-300, 0, 0}, {-270, 0, 0}, {-300, 0, 0}, {-300, 30, 0}}, true, -1},
      {"area", std::make_shared<AreaAnnotation>(), {{-300, -100, 0}, {-280, -100, 0}, {-280, -80, 0}}, true, -1},
      {"coordinate, snapping", std::make_shared<CoordinateAnnotation>(), {{-300, -200, 0}, {-280, -180, 0}}, true, 1, {200, 50, 0}},
      {"coordinate", std::make_shared<CoordinateAnnotation>(), {{-300, -200, 0}, {-280, -180, 0}}, false, 0, {199, 49.5, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const P3& p : c.points)
      c.annotation->acceptAppend(p);
    c.annotation->setSelected(true);
    canvas.appendGraphics(c.annotation);
    adapter->setAdsorptionGraphicsEnable(c.snapping);
    pick(c.annotation->getUniqueID());
    setMouse(199, 49.5);
    EXPECT_TRUE(canvas.move3D({2, 3, 0}));
    Points want = c.points;
    if (c.anchorStyle >= 0)
      want[1] = c.anchor;
    const auto moved = c.annotation->getKPoints3D();
    EXPECT_EQ(want, Points(moved.begin(), moved.end()));
    if (c.anchorStyle >= 0) {
      const auto anchor = c.annotation->getKPoints()[1];
      EXPECT_EQ(c.anchorStyle, int(anchor->getStyle()));
      EXPECT_EQ(c.anchorStyle > 0, anchor->property("drag").toBool());
    }
    canvas.removeGraphics(std::weak_ptr<GraphicsDrawObject>(c.annotation));
  }
}

TEST_F(CanvasDrag, TheTwoDimensionalDragOnlyRecordsTheOffset) {
  pick(point()->getUniqueID());
  EXPECT_FALSE(canvas.move2D(10, 20, 3, -4, 800, 600));
  EXPECT_EQ(P3(3, -4, 0), GraphicsVectorAdapter::instance()->getCurrentMoveGraphics2DOffset());
  EXPECT_EQ(P3(100, 100, 0), at(2));
  EXPECT_FALSE(canvas.isDragStarted());
}

}  // namespace
