// Helpers of the drawing's GL tests: a host node that draws a list of
// drawables in each pass, hand-made pass contexts over a GL test view, and
// pixel predicates for the frames (origin lower left, as GL counts).
#pragma once

#include "vectorcanvas/GraphicsDrawLineStyle.h"
#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/VectorCanvas.h"

#include "vkGLDrawContext.h"
#include "vkHObject.h"
#include "vkhost_gltestkit/GLTestView.h"

#include <QColor>
#include <QImage>
#include <QOpenGLFunctions_2_1>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace drawing_test {

// Draws its drawables in list order in every pass. With `controlPoints` it
// first lets each one take its window positions in the 3-D pass, as the
// drawing view does before the 2-D pass.
class DrawingNode : public vkHObject {
 public:
  explicit DrawingNode(std::vector<std::shared_ptr<KT::GraphicsVector::GraphicsDrawObject>> objects = {},
                       bool controlPoints = false)
      : vkHObject("drawing"), objects(std::move(objects)), updateControlPoints(controlPoints) {}
  void draw(vkGLDrawContext& context) override {
    for (const auto& object : objects) {
      if (!object)
        continue;
      if (updateControlPoints && (context.drawingFlags & vkGLDrawContext::DRAW_3D))
        object->updateControlPoint(context);
      object->draw(context);
    }
  }
  std::vector<std::shared_ptr<KT::GraphicsVector::GraphicsDrawObject>> objects;
  bool updateControlPoints;
};

// A context of the view's GL context (made current, frame buffer bound)
// with the given flags, as the view hands it to its nodes.
inline vkGLDrawContext passContext(vkhost_gltestkit::GLTestView& view, unsigned flags) {
  view.makeCurrent();
  vkGLDrawContext context;
  context.drawingFlags = flags;
  context.glW = view.width();
  context.glH = view.height();
  context.display = &view.display();
  context.qGLContext = view.context();
  return context;
}

// The 2-D pass's matrices of the view: one unit per pixel, origin at the
// viewport centre.
inline void load2DPass(vkhost_gltestkit::GLTestView& view) {
  QOpenGLFunctions_2_1* gl = view.gl();
  gl->glViewport(0, 0, view.width(), view.height());
  gl->glMatrixMode(GL_PROJECTION);
  gl->glLoadIdentity();
  gl->glOrtho(-view.width() / 2.0, view.width() / 2.0, -view.height() / 2.0, view.height() / 2.0, -1.0, 1.0);
  gl->glMatrixMode(GL_MODELVIEW);
  gl->glLoadIdentity();
}

inline QRgb pixelAt(const QImage& image, int x, int y) { return image.pixel(x, image.height() - 1 - y); }

inline bool isBlack(QRgb c) { return qRed(c) == 0 && qGreen(c) == 0 && qBlue(c) == 0; }

// The glyph gold (255, 215, 0), also where smoothing has scaled it down.
inline bool isGold(QRgb c) {
  return qRed(c) >= 60 && qBlue(c) <= 8 && std::abs(qGreen(c) - qRed(c) * 215.0 / 255.0) <= 0.12 * qRed(c) + 3;
}

// Mostly of the colour (each channel within 30%): the filled glyphs.
inline bool isAbout(QRgb c, const QColor& want) {
  const int got[3] = {qRed(c), qGreen(c), qBlue(c)};
  const int ref[3] = {want.red(), want.green(), want.blue()};
  for (int i = 0; i < 3; ++i)
    if (std::abs(got[i] - ref[i]) > 77)
      return false;
  return true;
}

// Whether a pixel within `radius` of (x, y) satisfies the predicate.
template <typename Pred>
bool anyNear(const QImage& image, int x, int y, int radius, Pred pred) {
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx)
      if (pred(pixelAt(image, x + dx, y + dy)))
        return true;
  return false;
}

// Counts the pixels of a window rectangle that are not black.
inline int litPixels(const QImage& image, int x0, int y0, int x1, int y1) {
  int lit = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      lit += isBlack(pixelAt(image, x, y)) ? 0 : 1;
  return lit;
}

// A 256 × 128 top-down 2-D view at 20 px per metre over a drawing that is the
// adapter's, with the line style blue while a case runs (restored after it,
// with the tool state and the adapter's drawing and camera).
class ShapeFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(view.isValid()) << view.error().toStdString();
    view.setCamera(vkhost_gltestkit::GLTestView::topDownCamera(256, 128, 20.0));
    auto adapter = KT::GraphicsVector::GraphicsVectorAdapter::instance();
    adapter->setContextGraphicsVector(&canvas);
    adapter->setGLCameraParameters(view.camera());
    style = adapter->getContextGraphicsDrawLineStyle().lock();
    saved = style->getLineColor();
    style->setLineColor(Qt::blue);
  }
  void TearDown() override {
    style->setLineColor(saved);
    auto adapter = KT::GraphicsVector::GraphicsVectorAdapter::instance();
    adapter->setGraphicType(KT::GraphicsVector::GraphicNone);
    adapter->setMarkGraphicType(KT::GraphicsVector::MarkNone);
    adapter->setContextGraphicsVector(nullptr);
    adapter->setGLCameraParameters(vkGLCameraParameters());
  }
  // Whether the pixel of `p` or one next to it has about the colour `want`.
  bool colourAt(const QImage& image, const CCVector3d& p, const QColor& want) const {
    const CCVector3d w = view.pixelOf(p);
    return anyNear(image, int(std::floor(w.x)), int(std::floor(w.y)), 1, [&](QRgb c) { return isAbout(c, want); });
  }

  vkhost_gltestkit::GLTestView view{256, 128, QStringLiteral("2D View")};
  KT::GraphicsVector::VectorCanvas canvas;
  std::shared_ptr<KT::GraphicsVector::GraphicsDrawLineStyle> style;
  QColor saved;
};

}  // namespace drawing_test
