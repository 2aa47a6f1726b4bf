// Dragging what a pick found: control points to the snapped mouse position,
// layers and length and angle annotations by the host's displacement, whole
// objects by their control point while Ctrl is held; and the clones of the
// selected objects taken when a drag starts.
#include "vectorcanvas/AnnotationElement.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/LayerElement.h"
#include "vectorcanvas/VectorCanvas.h"
#include "vectorcanvas/VectorElement.h"

#include "CanvasSupport.h"

namespace KT {
namespace GraphicsVector {

// Named, so that the unity batches keep these apart from other units.
namespace dragging_detail {

void dragAnnotation(VectorCanvas& canvas, AnnotationElement& annotation, const Vector3Tpl<double>& delta,
                    bool snapping) {
  if (annotation.isType(MarkLength) || annotation.isType(MarkAngle)) {
    annotation.move2D(delta);
    return;
  }
  Vector3Tpl<double> p = canvas.exeTransformEntityPosition(canvas_detail::mouseWorldPosition());
  int code = -1;
  if (snapping) {
    Vector3Tpl<double> snapped;
    code = canvas.exeAdsorbedGraphicsObjectPosition(p, snapped, nullptr);
    if (code >= 0)
      p = snapped;
  }
  std::shared_ptr<KPoint> marking = annotation.getMarkingAdsorbedControlPoint();
  if (!marking)
    return;
  marking->setStyle(static_cast<KPoint::PointStyle>(code >= 0 ? code + 1 : 0));
  marking->setPoint3d(p);
  marking->setProperty("drag", code >= 0);
}

// A control point to the mouse position on the drawing plane, snapped when
// snapping is on; its owner may refuse the position.
void dragControlPoint(VectorCanvas& canvas, KPoint& point, bool snapping) {
  Vector3Tpl<double> p = canvas.exeTransformEntityPosition(canvas_detail::mouseWorldPosition());
  point.setProperty("drag", true);
  const std::shared_ptr<GraphicsDrawObject> parent = point.getParent();
  int style = 0;
  if (snapping) {
    Vector3Tpl<double> snapped;
    const int code = canvas.exeAdsorbedGraphicsObjectPosition(p, snapped, parent);
    if (code >= 0) {
      p = snapped;
      style = code + 1;
    }
  }
  if (parent && !parent->updateGraphicsPointValid(point.getUniqueID(), p))
    return;
  point.setPoint3d(p);
  point.setStyle(static_cast<KPoint::PointStyle>(style));
  if (parent)
    parent->updateGraphicsPointComplete(point.getUniqueID(), p);
}

}  // namespace dragging_detail

using namespace dragging_detail;

bool VectorCanvas::move2D(int /*x*/, int /*y*/, int dx, int dy, int /*screenWidth*/, int /*screenHeight*/) {
  GraphicsVectorAdapter::instance()->setCurrentMoveGraphics2DOffset(Vector3Tpl<double>(dx, dy, 0.0));
  return false;
}

bool VectorCanvas::move3D(const Vector3Tpl<double>& delta) {
  if (!m_moveEnable)
    return true;
  auto adapter = GraphicsVectorAdapter::instance();
  if (!m_dragStarted) {
    // Once per drag: the state before it, for the host to read back.
    createCloneSelectGraphicsDrawObjects();
    m_dragStarted = true;
    emit adapter->signalGraphicsDrawObjectChanged();
  }
  const bool ctrl = keyboardModifiers().testFlag(Qt::ControlModifier);
  // A copy: the objects' calls may reach back into the drawing.
  const GraphicsList found = m_found;
  for (const auto& object : found) {
    if (!object || !object->isAcceptEnableMove() || !object->isSelected())
      continue;
    const bool snapping = adapter->isAdsorptionGraphicsEnable();
    const bool isPoint = object->isGraphicsDrawType(GraphicsDrawKPoint);
    if (isPoint && !ctrl) {
      if (auto* point = dynamic_cast<KPoint*>(object.get()))
        dragControlPoint(*this, *point, snapping);
      continue;
    }
    if (object->isGraphicsDrawType(GraphicsDrawAnnotation)) {
      if (auto* annotation = dynamic_cast<AnnotationElement*>(object.get()))
        dragAnnotation(*this, *annotation, delta, snapping);
    } else if (object->isGraphicsDrawType(GraphicsDrawLayer)) {
      auto* layer = dynamic_cast<LayerElement*>(object.get());
      if (layer && layer->isRotationEnable())
        layer->move2D(delta);
      else
        object->move3D(delta);
    } else if (isPoint) {
      // Ctrl on a control point moves its whole owner.
      if (std::shared_ptr<GraphicsDrawObject> parent = object->getParent())
        parent->move3D(delta);
    }
    // A shape itself does not move.
  }
  return true;
}

VectorCanvas::GraphicsList VectorCanvas::createCloneSelectGraphicsDrawObjects() {
  m_clones.clear();
  for (const auto& object : getSelectedGraphics()) {
    std::shared_ptr<GraphicsDrawObject> clone = object->cloneThis(nullptr);
    if (!clone)
      continue;
    // A clone keeps the state; it takes no further points.
    if (auto shape = std::dynamic_pointer_cast<VectorElement>(clone))
      shape->setAcceptAppend(false);
    else if (auto annotation = std::dynamic_pointer_cast<AnnotationElement>(clone))
      annotation->setAcceptAppend(false);
    m_clones.push_back(clone);
  }
  return m_clones;
}

VectorCanvas::GraphicsList VectorCanvas::createCloneSelectVectorGraphicsDrawObjects() {
  m_clones.clear();
  for (const auto& shape : getSelectedVectorElement()) {
    std::shared_ptr<GraphicsDrawObject> clone = shape->cloneThis(nullptr);
    if (!clone)
      continue;
    if (auto cloned = std::dynamic_pointer_cast<VectorElement>(clone))
      cloned->setAcceptAppend(false);
    m_clones.push_back(clone);
  }
  return m_clones;
}

}  // namespace GraphicsVector
}  // namespace KT
