// The frame of the overlay layer tests: a 2-D view of 256 x 128 pixels
// whose camera maps world x and y one to one to window pixels (world (0, 0)
// at pixel (128, 64)), the adapter's camera and drawing set to it, and
// helpers that build layers from window corners and set the mouse.
#pragma once

#include "GLDrawing.h"

#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/ImageLayer.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/LayerElement.h"
#include "vectorcanvas/TextLayer.h"
#include "vectorcanvas/VectorCanvas.h"

#include "vkhost_gltestkit/GLTestView.h"

#include <QPointF>
#include <QVariant>
#include <QVector3D>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace layer_test {

using KT::GraphicsVector::GraphicsDrawObject;
using KT::GraphicsVector::GraphicsVectorAdapter;
using KT::GraphicsVector::LayerElement;
using P = Vector3Tpl<double>;

constexpr int kW = 256;
constexpr int kH = 128;

// A box with corner 0 at the lower left and the first edge along the
// bottom: (60, 60), (160, 60), (160, 110), (60, 110).
inline std::array<QPointF, 4> wideBox() {
  return {QPointF(60, 60), QPointF(160, 60), QPointF(160, 110), QPointF(60, 110)};
}

class LayerFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(view.isValid()) << view.error().toStdString();
    view.setCamera(vkhost_gltestkit::GLTestView::topDownCamera(kW, kH, 1.0));
    auto adapter = GraphicsVectorAdapter::instance();
    adapter->setContextGraphicsVector(&canvas);
    adapter->setGLCameraParameters(view.camera());
  }
  void TearDown() override {
    auto adapter = GraphicsVectorAdapter::instance();
    adapter->setContextGraphicsVector(nullptr);
    adapter->setGLCameraParameters(vkGLCameraParameters());
    adapter->setProperty("mouseviewpoint", QVariant());
    adapter->setProperty("mouselastpvp", QVariant());
    KT::GraphicsVector::TextLayer::setClock({});
  }

  // The world point on the drawing under a window pixel.
  static P world(double x, double y) { return P(x - kW / 2.0, y - kH / 2.0, 0.0); }
  static P world(const QPointF& p) { return world(p.x(), p.y()); }

  template <class Layer>
  std::shared_ptr<Layer> makeLayer(const std::array<QPointF, 4>& corners) {
    auto layer = std::make_shared<Layer>();
    layer->setContextGraphicsVector(&canvas);
    for (const QPointF& c : corners)
      layer->acceptAppend(world(c));
    return layer;
  }

  QImage render(const std::vector<std::shared_ptr<GraphicsDrawObject>>& objects) {
    drawing_test::DrawingNode node(objects);
    view.renderFrame({&node});
    return view.image();
  }

  static void setMouse(const QPointF& p, const QPointF& last = QPointF()) {
    auto adapter = GraphicsVectorAdapter::instance();
    adapter->setProperty("mouseviewpoint", QVector3D(float(p.x()), float(p.y()), 0.0f));
    adapter->setProperty("mouselastpvp", QVector3D(float(last.x()), float(last.y()), 0.0f));
  }

  // The point hit test with the mouse at `mouse` and a pick square of half
  // size `r` around `pick` (none for r = 0).
  static bool hit(LayerElement& layer, const QPointF& mouse, const QPointF& pick = QPointF(), double r = 0.0) {
    setMouse(mouse);
    return layer.acceptSelected(P(pick.x() - r, pick.y() + r, 0.0), P(pick.x() + r, pick.y() - r, 0.0));
  }

  vkhost_gltestkit::GLTestView view{kW, kH, QStringLiteral("2D View")};
  KT::GraphicsVector::VectorCanvas canvas;
};

}  // namespace layer_test
