// Picking in the drawing: the host's pick entry, the look-ups under the
// mouse, selection and hover, the drag marks of the control points, and the
// input seam; on the one-to-one view (world x, y = window pixels around
// (512, 256)).
#include "CanvasInteraction.h"
#include "GLDrawing.h"

#include "vectorcanvas/AnnotationElement.h"
#include "vectorcanvas/ImageLayer.h"
#include "vectorcanvas/LengthAnnotation.h"
#include "vectorcanvas/Line.h"
#include "vectorcanvas/Polyline.h"
#include "vectorcanvas/TextLayer.h"

#include "ql_test/Screenshot.h"
#include "vkhost_gltestkit/GLTestView.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>
#include <omp.h>

#include <memory>
#include <vector>

// A mouse position of another type that converts to a vector.
struct CanvasPickViewPoint {
  float x, y;
};
Q_DECLARE_METATYPE(CanvasPickViewPoint)

namespace {

using namespace KT::GraphicsVector;
class CanvasPick : public canvas_test::Interaction {};

TEST_F(CanvasPick, FindOwnChildStepsTable) {
  auto line = add(VectorElement::VectorLine, {{-40, 0, 0}, {40, 0, 0}});
  auto polyline = add(VectorElement::VectorPolyline, {{0, -30, 0}, {30, -30, 0}, {30, 30, 0}});
  const auto point = polyline->getPoints()[1];
  auto layer = addLayer<ImageLayer>({{50, 0, 0}, {90, 0, 0}, {90, 20, 0}, {50, 20, 0}});
  auto stale = std::make_shared<Line>();
  struct Case {
    const char* name;
    bool pickup;
    Qt::MouseButtons buttons;
    EGraphicType family;
    int tool;  // the edit or mark sub-type
    unsigned id;
    bool answered;  // the drawing itself comes back
    GraphicsDrawObject* signalled;
    bool moveAfter;
  } cases[] = {
      {"pickup off", false, Qt::NoButton, GraphicNone, -1, line->getUniqueID(), false, nullptr, false},
      {"right button", true, Qt::RightButton, GraphicNone, -1, line->getUniqueID(), false, nullptr, false},
      {"unknown ID", true, Qt::NoButton, GraphicNone, -1, 0xFFFFFFF0u, false, nullptr, false},
      {"a line", true, Qt::LeftButton, GraphicNone, -1, line->getUniqueID(), true, line.get(), true},
      {"a polyline's point", true, Qt::NoButton, GraphicNone, -1, point->getUniqueID(), true, polyline.get(), true},
      {"a layer's corner", true, Qt::NoButton, GraphicNone, -1, layer->getKPoints()[2]->getUniqueID(), true,
       layer.get(), true},
      {"a layer's edge handle", true, Qt::NoButton, GraphicNone, -1, layer->getAuxControlPoint()[3]->getUniqueID(),
       true, layer.get(), true},
      {"pick-only edit tool", true, Qt::NoButton, GraphicEdit, EditPickOnly, line->getUniqueID(), true, line.get(),
       false},
      {"other edit tool", true, Qt::NoButton, GraphicEdit, 1, line->getUniqueID(), true, line.get(), true},
      {"angle tool", true, Qt::NoButton, GraphicMark, MarkAngle, point->getUniqueID(), true, polyline.get(), false},
      {"length tool", true, Qt::NoButton, GraphicMark, MarkLength, line->getUniqueID(), true, line.get(), true},
  };
  auto adapter = GraphicsVectorAdapter::instance();
  std::vector<GraphicsDrawObject*> seen;
  const auto connection = QObject::connect(adapter.get(), &GraphicsVectorAdapter::signalMousePickupGraphicsChanged,
                                           [&](std::shared_ptr<GraphicsDrawObject> o) { seen.push_back(o.get()); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    Qt::MouseButtons buttons = c.buttons;
    canvas.setInputSource([&] { return buttons; }, [] { return Qt::NoModifier; });
    canvas.setPickupGraphicsObjectEnable(c.pickup);
    canvas.setMoveEnable(c.moveAfter ? false : true);
    adapter->setGraphicType(c.family);
    adapter->setEditGraphicType(static_cast<EditType>(c.family == GraphicEdit ? c.tool : -1));
    adapter->setMarkGraphicType(static_cast<MarkType>(c.family == GraphicMark ? c.tool : -1));
    // A drag in progress and an earlier pick's found list.
    canvas.setDragStarted(true);
    canvas.getCloneGraphicsObjects() = {stale};
    canvas.getFindGraphicsObjects() = {stale};

    vkHObject* answer = canvas.findOwnChild(c.id);
    EXPECT_EQ(c.answered ? static_cast<vkHObject*>(&canvas) : nullptr, answer);
    // Every pick ends the drag, whatever it finds.
    EXPECT_FALSE(canvas.isDragStarted());
    EXPECT_TRUE(canvas.getCloneGraphicsObjects().empty());
    if (!c.pickup || c.buttons & Qt::RightButton) {
      EXPECT_EQ(GraphicsList{stale}, canvas.getFindGraphicsObjects()) << "the found list stays";
    }
    if (c.answered) {
      EXPECT_EQ(std::vector<GraphicsDrawObject*>{c.signalled}, seen);
      EXPECT_EQ(c.moveAfter, canvas.isMoveEnable());
      // The found list holds what the ID named: the control point, not its
      // owner.
      ASSERT_EQ(1u, canvas.getFindGraphicsObjects().size());
      EXPECT_EQ(c.id, canvas.getFindGraphicsObjects()[0]->getUniqueID());
    } else {
      EXPECT_TRUE(seen.empty());
    }
  }
  QObject::disconnect(connection);

  // An empty drawing answers nothing and keeps its drag.
  VectorCanvas empty;
  empty.setPickupGraphicsObjectEnable(true);
  empty.setDragStarted(true);
  EXPECT_EQ(nullptr, empty.findOwnChild(line->getUniqueID()));
  EXPECT_TRUE(empty.isDragStarted());
}

// Objects that share a control point each contribute their hit, in list
// order, on one thread and on four; a throwing object counts as no hit.
TEST_F(CanvasPick, FindGraphicsChildOneHitPerObjectWithAnyThreadCount) {
  auto first = add(VectorElement::VectorPolyline, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  for (int i = 0; i < 200; ++i)
    add(VectorElement::VectorLine, {{double(i), 50, 0}, {double(i), 60, 0}});
  auto broken = std::make_shared<canvas_test::ThrowingShape>();
  canvas.appendGraphics(broken);
  // A copy shares the key point objects.
  auto copy = std::make_shared<Polyline>(*std::static_pointer_cast<Polyline>(first));
  canvas.appendGraphics(copy);
  const unsigned shared = first->getPoints()[2]->getUniqueID();
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    canvas_test::capturedDebug().clear();
    auto hit = canvas.findGraphicsChild(shared);
    ASSERT_EQ(2u, canvas.getFindGraphicsObjects().size());
    EXPECT_EQ(first->getPoints()[2], canvas.getFindGraphicsObjects()[0]);
    EXPECT_EQ(first->getPoints()[2], canvas.getFindGraphicsObjects()[1]);
    EXPECT_EQ(first->getPoints()[2], hit);
    EXPECT_EQ(QStringList{" error! exception!"}, canvas_test::capturedDebug());
    EXPECT_EQ(first, canvas.findGraphicsChild(first->getUniqueID()));
    EXPECT_EQ(nullptr, canvas.findGraphicsChild(0xFFFFFFF0u));
    EXPECT_TRUE(canvas.getFindGraphicsObjects().empty());
  }
  omp_set_num_threads(omp_get_num_procs());
}

TEST_F(CanvasPick, TheGreatestSignedIdUnderTheMouseWins) {
  auto older = add(VectorElement::VectorLine, {{-20, 0, 0}, {20, 0, 0}});
  auto newer = add(VectorElement::VectorLine, {{0, -20, 0}, {0, 20, 0}});
  auto apart = add(VectorElement::VectorLine, {{100, -20, 0}, {100, 20, 0}});
  older->setUniqueID(10);
  newer->setUniqueID(20);
  apart->setUniqueID(30);
  const QVector3D crossing = window(0, 0);
  EXPECT_EQ(newer, canvas.getPickingGraphicsObject(crossing));
  // 2.5 pixels off the vertical line is still within the 3-pixel square;
  // 3.5 is not.
  EXPECT_EQ(newer, canvas.getPickingGraphicsObject(window(2.5, 10)));
  EXPECT_EQ(nullptr, canvas.getPickingGraphicsObject(window(3.5, 10)));
  // An ID that reads negative is never taken, even alone.
  newer->setUniqueID(0xFFFFFFFFu);
  EXPECT_EQ(older, canvas.getPickingGraphicsObject(crossing));
  older->setUniqueID(0x80000000u);
  EXPECT_EQ(nullptr, canvas.getPickingGraphicsObject(crossing));
}

TEST_F(CanvasPick, UniqueIdUnderTheMousePrefersAControlPoint) {
  auto line = add(VectorElement::VectorLine, {{-20, 0, 0}, {20, 0, 0}});
  placeHandles(line->getKPoints());
  // On the end: its control point; on the segment: the line; off it: none.
  setMouse(20, 1);
  EXPECT_EQ(line->getPoints()[1]->getUniqueID(), canvas.getGraphicsUniqueID(QVector3D(20, 1, 0)));
  setMouse(0, 1);
  EXPECT_EQ(line->getUniqueID(), canvas.getGraphicsUniqueID(QVector3D(0, 1, 0)));
  setMouse(0, 40);
  EXPECT_EQ(0xFFFFFFFFu, canvas.getGraphicsUniqueID(QVector3D(0, 40, 0)));
}

TEST_F(CanvasPick, ControlPointsUnderTheMouseByKind) {
  auto line = add(VectorElement::VectorLine, {{0, 0, 0}, {40, 0, 0}});
  auto length = std::make_shared<LengthAnnotation>();
  length->acceptAppend({3, 0, 0});
  length->acceptAppend({60, 0, 0});
  auto angle = std::make_shared<AnnotationElement>(MarkAngle);
  angle->appendPoint(std::make_shared<KPoint>(Vector3Tpl<double>(1, 0, 0)));
  auto area = std::make_shared<AnnotationElement>(MarkArea);
  area->appendPoint(std::make_shared<KPoint>(Vector3Tpl<double>(2, 0, 0)));
  for (const auto& a : {std::static_pointer_cast<AnnotationElement>(length), angle, area}) {
    placeHandles(a->getKPoints());
    canvas.appendGraphics(a);
  }
  placeHandles(line->getKPoints());
  // All four handles cover the mouse at (2.5, 0); the length's and the
  // angle's are nearer than the line's but never count; the area's is the
  // nearest of the rest.
  EXPECT_EQ(area->getKPoints()[0], canvas.getMousePosKpoint({2.5, 0, 0}));
  canvas.removeGraphics(std::weak_ptr<GraphicsDrawObject>(area));
  EXPECT_EQ(line->getPoints()[0], canvas.getMousePosKpoint({2.5, 0, 0}));
  // The length's far end alone under the mouse: nothing.
  EXPECT_EQ(nullptr, canvas.getMousePosKpoint({60, 0, 0}));
}

// A small layer whose corner 0 and edge handle 0 both cover the mouse
// between them: the nearer wins, a tie keeps the corner (corners come
// first); a shape's point listed earlier loses to a nearer layer handle.
TEST_F(CanvasPick, ALayersCornersThenEdgeHandlesUnderTheMouse) {
  auto line = add(VectorElement::VectorLine, {{-1, 0, 0}, {-30, 0, 0}});
  placeHandles(line->getKPoints());
  for (auto kind : {LayerImage, LayerText}) {
    SCOPED_TRACE(int(kind));
    std::shared_ptr<LayerElement> layer;
    const std::vector<Vector3Tpl<double>> box = {{0, 0, 0}, {8, 0, 0}, {8, 8, 0}, {0, 8, 0}};
    if (kind == LayerImage)
      layer = addLayer<ImageLayer>(box);
    else
      layer = addLayer<TextLayer>(box);
    const auto corner = layer->getKPoints()[0];
    const auto handle = layer->getAuxControlPoint()[0];  // at (4, 0)
    const struct {
      double x;
      std::shared_ptr<KPoint> want;
    } rows[] = {
        {1.5, corner},
        {2.0, corner},  // 2 from both
        {2.5, handle},
        {-0.25, corner},  // the line's end, listed first, at 0.75
        {-0.75, line->getPoints()[0]},
        {11.5, layer->getKPoints()[1]},  // 3.5 away, edge handle 1 at 5.3
    };
    for (const auto& r : rows) {
      SCOPED_TRACE(r.x);
      EXPECT_EQ(r.want, canvas.getMousePosKpoint({r.x, 0, 0}));
    }
    setMouse(2.5, 0);
    EXPECT_EQ(handle->getUniqueID(), canvas.getGraphicsUniqueID(QVector3D(2.5f, 0, 0)));
    canvas.removeGraphics(std::weak_ptr<GraphicsDrawObject>(layer));
  }
}

TEST_F(CanvasPick, SelectionAndHoverTable) {
  auto a = add(VectorElement::VectorLine, {{0, 0, 0}, {10, 0, 0}});
  auto b = add(VectorElement::VectorLine, {{0, 20, 0}, {10, 20, 0}});
  auto c = add(VectorElement::VectorPolyline, {{0, 40, 0}, {10, 40, 0}, {10, 50, 0}});
  auto note = std::make_shared<LengthAnnotation>();
  canvas.appendGraphics(note);
  auto selected = [&] {
    std::vector<bool> s;
    for (const auto& o : canvas.getGraphicsDrawObjects())
      s.push_back(o->isSelected());
    return s;
  };
  canvas.setUniqueSelected(b->getUniqueID());
  EXPECT_EQ((std::vector<bool>{false, true, false, false}), selected());
  canvas.setSelected(c->getUniqueID());
  EXPECT_EQ((std::vector<bool>{false, true, true, false}), selected());
  EXPECT_EQ((GraphicsList{b, c}), canvas.getSelectedGraphics());
  EXPECT_EQ(2u, canvas.getSelectedVectorElement().size());
  // An ID no object has: setSelected changes nothing, setUniqueSelected
  // clears every selection.
  canvas.setSelected(0xFFFFFFF0u);
  EXPECT_EQ((std::vector<bool>{false, true, true, false}), selected());
  canvas.setUniqueSelected(0xFFFFFFF0u);
  EXPECT_EQ((std::vector<bool>{false, false, false, false}), selected());
  EXPECT_FALSE(canvas.isHasSelected());

  // Hover by a control point's ID reaches its owner, with the hover status.
  canvas.setHoverGraphicsObject(c->getPoints()[2]->getUniqueID());
  EXPECT_TRUE(c->isHover());
  EXPECT_EQ(VectorElement::StatusHover, c->getStatus());
  EXPECT_FALSE(a->isHover());
  EXPECT_EQ(VectorElement::StatusNormal, a->getStatus());

  // "isActiveSelect" keeps an object selected and hovered through a
  // cancel, and it does not count as a selection.
  c->setSelected(true);
  a->setSelected(true);
  c->setProperty("isActiveSelect", true);
  EXPECT_TRUE(canvas.isHasSelected());
  EXPECT_TRUE(canvas.exeCancelSelect());
  EXPECT_TRUE(c->isSelected());
  EXPECT_TRUE(c->isHover());
  EXPECT_FALSE(a->isSelected());
  EXPECT_FALSE(canvas.isHasSelected());
  EXPECT_TRUE(canvas.getSelectedGraphics() == GraphicsList{c});
  EXPECT_TRUE(c->property("isActiveSelect").toBool()) << "read, never written";

  // The rectangle selects what it crosses and leaves the rest.
  EXPECT_TRUE(canvas.exeRectSelect(pixel(-2, 18), pixel(2, 22)));
  EXPECT_EQ((std::vector<bool>{false, true, true, false}), selected());

  EXPECT_TRUE(canvas.resetGraphicsElement());
  EXPECT_FALSE(c->isHover());
  EXPECT_EQ(VectorElement::StatusNormal, c->getStatus());
}

TEST_F(CanvasPick, RectangleQueriesAroundTheMouse) {
  auto near = add(VectorElement::VectorLine, {{15, -30, 0}, {15, 30, 0}});
  auto far = add(VectorElement::VectorLine, {{17, -30, 0}, {17, 30, 0}});
  // Crossing the square but not complete: snapping skips it.
  add(VectorElement::VectorLine, {{5, -30, 0}, {5, 30, 0}})->setCompleteGraphics(false);
  auto note = std::make_shared<canvas_test::StandInAnnotation>(MarkArea);
  canvas.appendGraphics(note);
  setMouse(0, 0);
  EXPECT_EQ((GraphicsList{near, note}), canvas.getRectGraphicsObjects());
  EXPECT_EQ(std::vector<std::shared_ptr<VectorElement>>{near},
            canvas.getRectSelectVectorElementS(pixel(-16, -16), pixel(16, 16)));
  // "pos2d" as a vector, by conversion, else (0, 0): the window origin is
  // 512 pixels left of the lines.
  auto adapter = GraphicsVectorAdapter::instance();
  static const bool registered = QMetaType::registerConverter<CanvasPickViewPoint, QVector3D>(
      [](const CanvasPickViewPoint& p) { return QVector3D(p.x, p.y, 0.0f); });
  ASSERT_TRUE(registered);
  adapter->setProperty("pos2d", QVariant::fromValue(CanvasPickViewPoint{window(0, 0).x(), window(0, 0).y()}));
  EXPECT_EQ((GraphicsList{near, note}), canvas.getRectGraphicsObjects()) << "converted";
  adapter->setProperty("pos2d", QStringLiteral("no vector"));
  EXPECT_EQ(GraphicsList{note}, canvas.getRectGraphicsObjects());
}

TEST_F(CanvasPick, ResettingTheDragMarksByKind) {
  auto shape = add(VectorElement::VectorPolyline, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  auto length = std::make_shared<LengthAnnotation>();
  length->acceptAppend({0, 20, 0});
  length->acceptAppend({10, 20, 0});
  auto area = std::make_shared<AnnotationElement>(MarkArea);
  area->appendPoint(std::make_shared<KPoint>(Vector3Tpl<double>(0, 30, 0)));
  auto loose = std::make_shared<KPoint>(Vector3Tpl<double>(0, 40, 0));
  auto layer = addLayer<ImageLayer>({{0, 50, 0}, {10, 50, 0}, {10, 60, 0}, {0, 60, 0}});
  canvas.appendGraphics(length);
  canvas.appendGraphics(area);
  canvas.appendGraphics(loose);
  // A copy shares the shape's control points.
  canvas.appendGraphics(std::make_shared<Polyline>(*std::static_pointer_cast<Polyline>(shape)));
  std::vector<std::shared_ptr<KPoint>> all = {loose};
  for (const auto& list : {shape->getKPoints(), length->getKPoints(), area->getKPoints(), layer->getKPoints()})
    for (const auto& p : list)
      all.push_back(p);
  for (const auto& p : all) {
    p->setStyle(KPoint::PointCross);
    p->setProperty("drag", true);
    p->setVisible(!p->isVisiable());
  }
  EXPECT_TRUE(canvas.resetGraphicsObjectKpoint());
  for (const auto& p : all) {
    EXPECT_EQ(KPoint::PointRect, p->getStyle());
    EXPECT_FALSE(p->property("drag").toBool());
  }
  EXPECT_FALSE(length->getKPoints()[0]->isVisiable());
  EXPECT_FALSE(length->getKPoints()[1]->isVisiable());
  EXPECT_TRUE(area->getKPoints()[0]->isVisiable());
  // A layer's corners keep the visibility they had.
  EXPECT_FALSE(layer->getKPoints()[0]->isVisiable());
}

// The host's way: the GL view's pick names a control point under the
// cursor, and the pick entry seen its owner.
TEST_F(CanvasPick, TheViewsPickOfAControlPointSignalsItsOwner) {
  vkhost_gltestkit::GLTestView view(240, 160, QStringLiteral("2D View"));
  ASSERT_TRUE(view.isValid()) << view.error().toStdString();
  auto adapter = GraphicsVectorAdapter::instance();
  view.setCamera(vkhost_gltestkit::GLTestView::topDownCamera(240, 160, 1.0));
  adapter->setGLCameraParameters(view.camera());
  auto polyline = std::make_shared<Polyline>();
  for (const Vector3Tpl<double>& p : {Vector3Tpl<double>(-80, -40, 0), {0, 40, 0}, {80, -40, 0}})
    polyline->acceptAppend(p);
  polyline->setAcceptAppend(false);
  // Selected, so that its control points draw (and name themselves).
  polyline->setSelected(true);
  canvas.appendGraphics(polyline);
  view.renderFrame({&canvas});
  ql_test::saveScreenshot(view.image(), "canvas_pick_polyline");
  const CCVector3d top = view.pixelOf(CCVector3d(0, 40, 0));
  const std::vector<unsigned> ids = view.pick({&canvas}, int(top.x), int(top.y));
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(polyline->getPoints()[1]->getUniqueID(), ids[0]);

  std::shared_ptr<GraphicsDrawObject> signalled;
  const auto connection = QObject::connect(adapter.get(), &GraphicsVectorAdapter::signalMousePickupGraphicsChanged,
                                           [&](std::shared_ptr<GraphicsDrawObject> o) { signalled = o; });
  canvas.setPickupGraphicsObjectEnable(true);
  canvas.setInputSource([] { return Qt::LeftButton; }, [] { return Qt::NoModifier; });
  EXPECT_EQ(&canvas, canvas.findOwnChild(ids[0]));
  QObject::disconnect(connection);
  EXPECT_EQ(polyline, signalled);
  EXPECT_EQ(GraphicsList{polyline->getPoints()[1]}, canvas.getFindGraphicsObjects());
  EXPECT_TRUE(canvas.isMoveEnable());
}

// Without a seam the pick and the drag read the application's buttons and
// modifiers, as real events on a window leave them.
TEST_F(CanvasPick, TheDefaultSeamReadsTheApplicationsInput) {
  auto polyline = add(VectorElement::VectorPolyline, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  polyline->setSelected(true);
  const auto point = polyline->getPoints()[2];
  point->setSelected(true);
  canvas.setPickupGraphicsObjectEnable(true);
  vkhost_gltestkit::GLTestView application(8, 8);  // makes the application when there is none
  QWindow window;
  window.resize(64, 64);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  QTest::mousePress(&window, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
  ASSERT_TRUE(QGuiApplication::mouseButtons() & Qt::RightButton);
  EXPECT_EQ(nullptr, canvas.findOwnChild(point->getUniqueID()));
  QTest::mouseRelease(&window, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_EQ(&canvas, canvas.findOwnChild(point->getUniqueID()));

  // Ctrl held: the drag moves the whole polyline by the displacement.
  QTest::keyPress(&window, Qt::Key_Control, Qt::ControlModifier);
  ASSERT_TRUE(QGuiApplication::keyboardModifiers() & Qt::ControlModifier);
  EXPECT_TRUE(canvas.move3D({1, 2, 0}));
  QTest::keyRelease(&window, Qt::Key_Control, Qt::NoModifier);
  EXPECT_EQ(Vector3Tpl<double>(11, 12, 0), point->getPoint3d());
  EXPECT_EQ(Vector3Tpl<double>(1, 2, 0), polyline->getPoints()[0]->getPoint3d());
}

}  // namespace
