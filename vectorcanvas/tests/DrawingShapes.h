// Small drawables for the tests of the commands and the staging object: a
// shape of key points that draws its edges and its control points, an
// annotation, a layer and a bare drawable that is none of them.
#pragma once

#include "vectorcanvas/AnnotationElement.h"
#include "vectorcanvas/GraphicsObjectLocker.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/LayerElement.h"
#include "vectorcanvas/VectorCanvas.h"
#include "vectorcanvas/VectorElement.h"

#include "vkBBox.h"
#include "vkGLDrawContext.h"
#include "vkHObject.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_2_1>

#include <memory>

namespace drawing_test {

// A polyline of key points. move3D moves them all; the copies take them;
// isCompleteGraphics counts its calls. It draws its edges in red and a
// gold square (style 1) on each key point in the 2-D pass of a "2D View",
// the window positions taken in the 3-D pass.
class KeyShape : public KT::GraphicsVector::VectorElement {
 public:
  explicit KeyShape(QList<Vector3Tpl<double>> points = {})
      : VectorElement(VectorElement::VectorPolyline), keys(std::move(points)) {}

  QList<Vector3Tpl<double>> getKPoints3D() override { return keys; }
  bool move3D(const Vector3Tpl<double>& offset) override {
    for (auto& k : keys)
      k += offset;
    ++moves;
    return true;
  }
  vkBBox getBBox(bool /*withGLFeatures*/) override {
    vkBBox box;
    for (const auto& k : keys)
      box.add(CCVector3(static_cast<float>(k.x), static_cast<float>(k.y), static_cast<float>(k.z)));
    return box;
  }
  std::shared_ptr<GraphicsDrawObject> cloneThis(std::shared_ptr<GraphicsDrawObject> target) override {
    target = GraphicsDrawObject::cloneThis(std::move(target));
    if (auto shape = std::dynamic_pointer_cast<KeyShape>(target))
      shape->keys = keys;
    return target;
  }
  bool updateGraphicsDrawThis(std::shared_ptr<GraphicsDrawObject> source) override {
    auto shape = std::dynamic_pointer_cast<KeyShape>(source);
    if (!shape)
      return false;
    keys = shape->keys;
    return true;
  }
  bool isCompleteGraphics() override {
    ++completeCalls;
    return VectorElement::isCompleteGraphics();
  }
  // The state of a copy, as an update command keeps it.
  std::shared_ptr<KeyShape> state() {
    return std::static_pointer_cast<KeyShape>(cloneThis(std::make_shared<KeyShape>()));
  }

  void draw(vkGLDrawContext& context) override {
    GraphicsDrawObject::draw(context);
    while (handles.size() < keys.size()) {
      auto handle = std::make_shared<KT::GraphicsVector::KPoint>();
      handle->setStyle(KT::GraphicsVector::KPoint::PointQuads);
      handles.append(handle);
    }
    handles.erase(handles.begin() + keys.size(), handles.end());
    for (int i = 0; i < keys.size(); ++i)
      handles[i]->setPoint3d(keys[i]);
    if (context.drawingFlags & vkGLDrawContext::DRAW_3D) {
      for (const auto& h : handles)
        h->updateControlPoint(context);
      return;
    }
    if (!(context.drawingFlags & vkGLDrawContext::DRAW_2D) || !is2DView(context) || !context.qGLContext)
      return;
    QOpenGLFunctions_2_1* gl = context.qGLContext->versionFunctions<QOpenGLFunctions_2_1>();
    {
      KT::GraphicsVector::GraphicsObjectLocker guard(context, getUniqueID());
      gl->glMatrixMode(GL_MODELVIEW);
      gl->glPushMatrix();
      gl->glTranslatef(-context.glW / 2.0f, -context.glH / 2.0f, 0.0f);
      gl->glColor3ub(255, 0, 0);
      gl->glBegin(GL_LINE_STRIP);
      for (const auto& h : handles)
        gl->glVertex2d(h->getPoint2d().x, h->getPoint2d().y);
      gl->glEnd();
      gl->glPopMatrix();
    }
    for (const auto& h : handles)
      h->draw(context);
  }

  QList<Vector3Tpl<double>> keys;
  QList<std::shared_ptr<KT::GraphicsVector::KPoint>> handles;
  int moves = 0;
  int completeCalls = 0;
};

class KeyAnnotation : public KT::GraphicsVector::AnnotationElement {
 public:
  KeyAnnotation() : AnnotationElement(KT::GraphicsVector::MarkLength) {}
};

class KeyLayer : public KT::GraphicsVector::LayerElement {
 public:
  KeyLayer() : LayerElement(KT::GraphicsVector::LayerText) {}
};

// Draw type 0 like a shape, but no VectorElement.
class BareDrawable : public KT::GraphicsVector::GraphicsDrawObject {
 public:
  void draw(vkGLDrawContext& context) override { GraphicsDrawObject::draw(context); }
  bool isAcceptGraphicsDrawUndo() override {
    ++undoCalls;
    return acceptUndo;
  }
  bool acceptUndo = true;
  int undoCalls = 0;
};

// Draws the drawables of a drawing in its list order in every pass.
class CanvasNode : public vkHObject {
 public:
  explicit CanvasNode(const KT::GraphicsVector::VectorCanvas& c) : vkHObject("canvas"), canvas(c) {}
  void draw(vkGLDrawContext& context) override {
    for (const auto& object : canvas.getGraphicsDrawObjects())
      if (object)
        object->draw(context);
  }
  const KT::GraphicsVector::VectorCanvas& canvas;
};

}  // namespace drawing_test
