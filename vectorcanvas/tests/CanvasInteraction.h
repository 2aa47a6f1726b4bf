// The frame of the drawing's picking, snapping and dragging tests: the
// one-to-one view with a drawing, shapes made the tools' way with their
// window positions, the adapter's mouse properties, handles given their
// pick squares by a 2-D pass without GL, and small stand-ins that accept
// any window rectangle or throw.
#pragma once

#include "OneToOneView.h"
#include "TwoPointShape.h"

#include "vectorcanvas/AnnotationElement.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/ImageLayer.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/LayerElement.h"
#include "vectorcanvas/TextLayer.h"
#include "vectorcanvas/VectorCanvas.h"
#include "vectorcanvas/VectorElement.h"

#include "vkGLDrawContext.h"
#include "vkhost_gltestkit/vkSimpleGLDisplay.h"

#include <QStringList>
#include <QVariant>
#include <QVector3D>

#include <gtest/gtest.h>
#include <omp.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace canvas_test {

using KT::GraphicsVector::GraphicsDrawObject;
using KT::GraphicsVector::KPoint;

inline QStringList& capturedDebug() {
  static QStringList lines;
  return lines;
}
inline void captureCanvasDebug(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg)
    capturedDebug() << text;
}

// Throws from every test an object answers during a pick or a snap.
class ThrowingShape : public drawing_test::TwoPointShape {
 public:
  ThrowingShape() : TwoPointShape(VectorLine) { setCompleteGraphics(true); }
  std::shared_ptr<GraphicsDrawObject> find(unsigned int) override { throw std::runtime_error("broken find"); }
  bool acceptSelected(const Vector3Tpl<double>&, const Vector3Tpl<double>&) override {
    throw std::runtime_error("broken hit test");
  }
  using TwoPointShape::acceptSelected;
};

// A shape in every window rectangle whose snap routine throws.
class ThrowingSnapShape : public drawing_test::TwoPointShape {
 public:
  ThrowingSnapShape() : TwoPointShape(VectorLine) { setCompleteGraphics(true); }
  bool acceptSelected(const Vector3Tpl<double>&, const Vector3Tpl<double>&) override { return true; }
  using TwoPointShape::acceptSelected;
  int getAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>&, Vector3Tpl<double>&,
                                        std::shared_ptr<GraphicsDrawObject>) override {
    throw std::runtime_error("broken snap");
  }
};

// An annotation in every window rectangle, with a marking point to drag.
class StandInAnnotation : public KT::GraphicsVector::AnnotationElement {
 public:
  explicit StandInAnnotation(KT::GraphicsVector::MarkType type) : AnnotationElement(type) {
    setAcceptEnableMove(true);
    setCompleteGraphics(true);
    marking = std::make_shared<KPoint>(Vector3Tpl<double>(0, 0, 0));
  }
  bool acceptSelected(const Vector3Tpl<double>&, const Vector3Tpl<double>&) override { return true; }
  using AnnotationElement::acceptSelected;
  std::shared_ptr<KPoint> getMarkingAdsorbedControlPoint() override { return marking; }
  bool move2D(const Vector3Tpl<double>& offset) override {
    moved2D.push_back(offset);
    return true;
  }
  std::shared_ptr<KPoint> marking;
  std::vector<Vector3Tpl<double>> moved2D;
};

// A layer in every window rectangle that records its moves.
class StandInLayer : public KT::GraphicsVector::LayerElement {
 public:
  StandInLayer() : LayerElement(KT::GraphicsVector::LayerImage) {
    setAcceptEnableMove(true);
    setCompleteGraphics(true);
  }
  bool acceptSelected(const Vector3Tpl<double>&, const Vector3Tpl<double>&) override { return true; }
  using LayerElement::acceptSelected;
  bool move2D(const Vector3Tpl<double>& offset) override {
    moved2D.push_back(offset);
    return true;
  }
  bool move3D(const Vector3Tpl<double>& offset) override {
    moved3D.push_back(offset);
    return true;
  }
  std::vector<Vector3Tpl<double>> moved2D, moved3D;
};

class Interaction : public toolbox_test::OneToOneView {
 protected:
  using GraphicsList = KT::GraphicsVector::VectorCanvas::GraphicsList;
  using VectorElement = KT::GraphicsVector::VectorElement;
  using GraphicsVectorAdapter = KT::GraphicsVector::GraphicsVectorAdapter;

  void SetUp() override {
    OneToOneView::SetUp();
    capturedDebug().clear();
    previousHandler = qInstallMessageHandler(captureCanvasDebug);
  }
  void TearDown() override {
    qInstallMessageHandler(previousHandler);
    auto adapter = GraphicsVectorAdapter::instance();
    for (const char* name : {"pos", "pos2d", "Scale"})
      adapter->setProperty(name, QVariant());
    adapter->setGraphicType(KT::GraphicsVector::GraphicNone);
    adapter->setEditGraphicType(KT::GraphicsVector::EditNone);
    adapter->setMarkGraphicType(KT::GraphicsVector::MarkNone);
    adapter->setDrawElementType(VectorElement::VectorNone);
    adapter->setAdsorptionGraphicsEnable(false);
    adapter->setAcceptUpdateReferencePoint(false);
    adapter->setAcivateEntityReferenceLine(false);
    adapter->updateOrthDrawReferencePoint(Vector3Tpl<double>(0, 0, 0));
    adapter->setCurrentMoveGraphics2DOffset(Vector3Tpl<double>(0, 0, 0));
    KT::GraphicsVector::VectorMainipulation::setEquivalentScale(1.0);
    omp_set_num_threads(omp_get_num_procs());
    OneToOneView::TearDown();
  }

  // Window position of a world point of the plane z = 0.
  static Vector3Tpl<double> pixel(double x, double y) {
    return KT::GraphicsVector::VectorMainipulation::pToView2d(Vector3Tpl<double>(x, y, 0));
  }
  static QVector3D window(double x, double y) {
    const Vector3Tpl<double> p = pixel(x, y);
    return QVector3D(float(p.x), float(p.y), 0.0f);
  }
  // The mouse at a world point, in both of the adapter's properties.
  static void setMouse(double x, double y) {
    auto adapter = GraphicsVectorAdapter::instance();
    adapter->setProperty("pos", QVariant::fromValue(QVector3D(float(x), float(y), 0.0f)));
    adapter->setProperty("pos2d", QVariant::fromValue(window(x, y)));
  }
  // A finished shape of the factory with the window positions of a 3-D pass.
  std::shared_ptr<VectorElement> add(VectorElement::Type type, const std::vector<Vector3Tpl<double>>& points) {
    auto shape = GraphicsVectorAdapter::instance()->createVectorElement(type);
    for (const auto& p : points)
      shape->acceptAppend(p);
    shape->setAcceptAppend(false);
    shape->setCompleteGraphics(true);
    for (const auto& k : shape->getPoints())
      k->setPoint2d(pixel(k->getPoint3d().x, k->getPoint3d().y));
    canvas.appendGraphics(shape);
    return shape;
  }
  // A finished layer of four world corners, its edge handles on the edge
  // midpoints, corners and handles with their window positions and pick
  // squares.
  template <class Layer>
  std::shared_ptr<Layer> addLayer(const std::vector<Vector3Tpl<double>>& corners) {
    auto layer = std::make_shared<Layer>();
    for (const auto& p : corners)
      layer->acceptAppend(p);
    layer->updateLayerAuxPoint();
    placeHandles(layer->getKPoints() + layer->getAuxControlPoint());
    canvas.appendGraphics(layer);
    return layer;
  }
  // The pick squares a 2-D pass leaves on the handles (no GL needed).
  static void placeHandles(const QList<std::shared_ptr<KPoint>>& points) {
    static vkhost_gltestkit::vkSimpleGLDisplay display(QStringLiteral("2D View"));
    vkGLDrawContext pass;
    pass.drawingFlags = vkGLDrawContext::DRAW_2D | vkGLDrawContext::DRAW_FOREGROUND;
    pass.glW = toolbox_test::kViewWidth;
    pass.glH = toolbox_test::kViewHeight;
    pass.display = &display;
    for (const auto& p : points) {
      p->setPoint2d(pixel(p->getPoint3d().x, p->getPoint3d().y));
      p->draw(pass);
    }
  }

  QtMessageHandler previousHandler = nullptr;
};

}  // namespace canvas_test
