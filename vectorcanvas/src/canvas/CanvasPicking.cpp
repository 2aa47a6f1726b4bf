// The drawing's picking, hover and selection: the host's pick entry, the
// look-ups under the mouse, the rectangle queries and the selection and
// hover states of the objects.
#include "vectorcanvas/AnnotationElement.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/LayerElement.h"
#include "vectorcanvas/VectorCanvas.h"
#include "vectorcanvas/VectorElement.h"

#include "../ParallelSection.h"
#include "CanvasSupport.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace KT {
namespace GraphicsVector {

using canvas_detail::guardedParallelFor;

// Named, so that the unity batches keep these apart from other units.
namespace picking_detail {

// A property that was never set comes back as an invalid QVariant, which toBool() turns into
// false, so an object without the mark counts as an ordinary one.
bool isActiveSelect(const GraphicsDrawObject& object) { return object.property("isActiveSelect").toBool(); }

// The "drag" property is set to false, not removed, so a later read finds a valid value.
void clearDragMark(KPoint& point) {
  point.setStyle(static_cast<KPoint::PointStyle>(0));
  point.setProperty("drag", false);
}

// Per-object results of a parallel scan, put back into list order.
template <typename T>
std::vector<T> inListOrder(std::vector<std::pair<int, T>> hits) {
  // The scans collect hits in whatever order the threads finish, so the index paired with each hit
  // restores the list order. The sort compares the index alone and is stable: (5,c), (2,a), (2,b)
  // comes out as a, b, c, which keeps several results of one object in the order they were added.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const std::pair<int, T>& a, const std::pair<int, T>& b) { return a.first < b.first; });
  std::vector<T> out;
  out.reserve(hits.size());
  for (auto& hit : hits)
    out.push_back(std::move(hit.second));
  return out;
}

}  // namespace picking_detail

using namespace picking_detail;

// An empty function is allowed for either argument and brings back the QGuiApplication state for
// that input.
void VectorCanvas::setInputSource(std::function<Qt::MouseButtons()> buttons,
                                  std::function<Qt::KeyboardModifiers()> modifiers) {
  m_buttonsSource = std::move(buttons);
  m_modifiersSource = std::move(modifiers);
}

Qt::MouseButtons VectorCanvas::mouseButtons() const {
  return m_buttonsSource ? m_buttonsSource() : QGuiApplication::mouseButtons();
}

Qt::KeyboardModifiers VectorCanvas::keyboardModifiers() const {
  return m_modifiersSource ? m_modifiersSource() : QGuiApplication::keyboardModifiers();
}

// Rejected picks differ in what they leave behind. An empty drawing returns before anything is
// changed, while a disabled pickup or a held right button returns after the drag flag and the
// clones were reset. In these cases m_found still holds the result of an earlier look-up, because
// it is rewritten only in findGraphicsChild.
vkHObject* VectorCanvas::findOwnChild(unsigned int id) {
  if (m_graphics.empty())
    return nullptr;
  // A new pick ends the previous drag.
  m_dragStarted = false;
  m_clones.clear();
  if (!m_pickup)
    return nullptr;
  if (mouseButtons() & Qt::RightButton)
    return nullptr;
  std::shared_ptr<GraphicsDrawObject> hit = findGraphicsChild(id);
  if (!hit)
    return nullptr;
  // A hit on a control point is reported as the object that owns it, and a point without a parent
  // is reported as itself. Only the local pointer is replaced: m_found keeps the point that was
  // actually hit.
  if (hit->isGraphicsDrawType(GraphicsDrawKPoint))
    if (std::shared_ptr<GraphicsDrawObject> parent = hit->getParent())
      hit = parent;
  auto adapter = GraphicsVectorAdapter::instance();
  // The move flag is settled before the signal goes out, so a directly connected slot already sees
  // the value that belongs to this pick.
  m_moveEnable = true;
  if (adapter->isEditGraphicType(EditPickOnly) || adapter->istMarkGraphicType(MarkAngle))
    m_moveEnable = false;
  emit adapter->signalMousePickupGraphicsChanged(hit);
  // The host takes the whole drawing as the picked child; the object meant
  // travels in the signal and in the found list.
  return this;
}

// Asks every object for the id and keeps all answers in m_found, in list order. The first of them
// is returned, so when several objects answer, the one earliest in m_graphics wins, independent of
// thread timing. The scan holds references into m_graphics, so the list must not change while it
// runs.
std::shared_ptr<GraphicsDrawObject> VectorCanvas::findGraphicsChild(unsigned int id) {
  m_found.clear();
  std::vector<std::pair<int, std::shared_ptr<GraphicsDrawObject>>> hits;
  const int n = static_cast<int>(m_graphics.size());
  guardedParallelFor(n, [&](int i) {
    const std::shared_ptr<GraphicsDrawObject>& object = m_graphics[static_cast<size_t>(i)];
    if (!object)
      return;
    std::shared_ptr<GraphicsDrawObject> found = object->find(id);
    if (!found)
      return;
    // Only the merge is serialised; the find() calls themselves run side by side.
    VECTORCANVAS_SHARED_CRITICAL { hits.emplace_back(i, std::move(found)); }
  });
  m_found = inListOrder(std::move(hits));
  return m_found.empty() ? nullptr : m_found.front();
}

// Control points take precedence over whole objects, so a handle lying on a shape can still be
// grabbed. The two look-ups use different inputs: the point test works on the position passed in,
// the object test on the adapter's current mouse position. 0xFFFFFFFF means nothing was found;
// read as a signed number it is -1, which getPickingGraphicsObject never accepts as an id.
unsigned int VectorCanvas::getGraphicsUniqueID(const QVector3D& position) {
  const Vector3Tpl<double> onPlane = exeTransformEntityPosition(position);
  if (std::shared_ptr<KPoint> point = getMousePosKpoint(onPlane))
    return point->getUniqueID();
  if (std::shared_ptr<GraphicsDrawObject> object = getPickingGraphicsObject(canvas_detail::mouseWindowPosition()))
    return object->getUniqueID();
  return 0xFFFFFFFFu;
}

// Whether a point is hit is decided in window coordinates, but the nearest among the hits is
// chosen by distance in the coordinates of the given position. Returns null when no point contains
// the mouse.
std::shared_ptr<KPoint> VectorCanvas::getMousePosKpoint(const Vector3Tpl<double>& position) {
  const Vector3Tpl<double> window = VectorMainipulation::pToView2d(position);
  std::vector<std::pair<int, std::shared_ptr<KPoint>>> hits;
  const int n = static_cast<int>(m_graphics.size());
  guardedParallelFor(n, [&](int i) {
    GraphicsDrawObject* object = m_graphics[static_cast<size_t>(i)].get();
    if (!object)
      return;
    QList<std::shared_ptr<KPoint>> points;
    if (object->isGraphicsDrawType(GraphicsDrawVector)) {
      if (auto* shape = dynamic_cast<VectorElement*>(object))
        points = shape->getKPoints();
    } else if (object->isGraphicsDrawType(GraphicsDrawAnnotation)) {
      // Only an area's points are handles the mouse takes.
      auto* annotation = dynamic_cast<AnnotationElement*>(object);
      if (annotation && annotation->isType(MarkArea))
        points = annotation->getKPoints();
    } else if (object->isGraphicsDrawType(GraphicsDrawLayer)) {
      if (auto* layer = dynamic_cast<LayerElement*>(object))
        points = layer->getKPoints() + layer->getAuxControlPoint();
    }
    // Hits are gathered locally first, so an object enters the critical section at most once, and
    // not at all when none of its points is hit.
    std::vector<std::shared_ptr<KPoint>> inside;
    for (const std::shared_ptr<KPoint>& point : points)
      if (point && point->isContains(window))
        inside.push_back(point);
    if (inside.empty())
      return;
    VECTORCANVAS_SHARED_CRITICAL {
      for (auto& point : inside)
        hits.emplace_back(i, std::move(point));
    }
  });
  std::shared_ptr<KPoint> best;
  double bestDistance = std::numeric_limits<float>::max();
  for (const std::shared_ptr<KPoint>& point : inListOrder(std::move(hits))) {
    const double d = VectorMainipulation::calcDistance(point->getPoint3d(), position);
    // The strict comparison over the list-ordered hits lets the earlier point win a tie, so the
    // result is the same on every run.
    if (d < bestDistance) {
      bestDistance = d;
      best = point;
    }
  }
  return best;
}

// Looks in a square of 3 pixels to each side of the mouse: at (100, 50) it runs from (97, 47) to
// (103, 53). Of the objects there with ids 7 and 12, the one with 12 is returned; an empty square
// gives null.
std::shared_ptr<GraphicsDrawObject> VectorCanvas::getPickingGraphicsObject(const QVector3D& window) {
  const float x = window.x();
  const float y = window.y();
  const GraphicsList near =
      getRectSelectGraphicsObjects(Vector3Tpl<double>(x - 3.0f, y - 3.0f, 0.0), Vector3Tpl<double>(x + 3.0f, y + 3.0f, 0.0));
  std::shared_ptr<GraphicsDrawObject> best;
  std::int32_t bestID = -1;
  for (const auto& object : near) {
    // IDs grow with every new object: the newest wins. An ID that reads
    // negative is never taken.
    const std::int32_t id = static_cast<std::int32_t>(object->getUniqueID());
    if (id > bestID) {
      bestID = id;
      best = object;
    }
  }
  return best;
}

// The wider catch area, 16 pixels to each side of the mouse, from which snapping draws its
// candidates. The caller's position plays no part here; the adapter's mouse position does.
VectorCanvas::GraphicsList VectorCanvas::getRectGraphicsObjects() {
  const QVector3D mouse = canvas_detail::mouseWindowPosition();
  const float x = mouse.x();
  const float y = mouse.y();
  return getRectSelectGraphicsObjects(Vector3Tpl<double>(x - 16.0f, y - 16.0f, 0.0),
                                      Vector3Tpl<double>(x + 16.0f, y + 16.0f, 0.0));
}

// The query behind picking and snapping. An object that does not accept adsorption is left out
// even when it lies in the rectangle, so it can be neither snapped to nor found by
// getPickingGraphicsObject. The result is in list order and holds no null entries, which lets
// callers use the pointers unchecked.
VectorCanvas::GraphicsList VectorCanvas::getRectSelectGraphicsObjects(const Vector3Tpl<double>& min,
                                                                      const Vector3Tpl<double>& max) {
  std::vector<std::pair<int, std::shared_ptr<GraphicsDrawObject>>> hits;
  const int n = static_cast<int>(m_graphics.size());
  guardedParallelFor(n, [&](int i) {
    const std::shared_ptr<GraphicsDrawObject>& object = m_graphics[static_cast<size_t>(i)];
    if (!object || !object->isAcceptAdsorption() || !object->acceptSelected(min, max))
      return;
    VECTORCANVAS_SHARED_CRITICAL { hits.emplace_back(i, object); }
  });
  return inListOrder(std::move(hits));
}

// Narrows the rectangle query to shapes, so its adsorption condition and its list order hold here
// too.
std::vector<std::shared_ptr<VectorElement>> VectorCanvas::getRectSelectVectorElementS(const Vector3Tpl<double>& min,
                                                                                      const Vector3Tpl<double>& max) {
  std::vector<std::shared_ptr<VectorElement>> shapes;
  for (const auto& object : getRectSelectGraphicsObjects(min, max))
    if (object->isGraphicsDrawType(GraphicsDrawVector))
      if (auto shape = std::dynamic_pointer_cast<VectorElement>(object))
        shapes.push_back(shape);
  return shapes;
}

// Adds to the selection: objects outside the rectangle keep their state. Unlike
// getRectSelectGraphicsObjects it does not ask for isAcceptAdsorption, so the two can differ for
// the same rectangle. The result is true even when nothing was hit.
bool VectorCanvas::exeRectSelect(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b) {
  for (const auto& object : m_graphics)
    if (object && object->acceptSelected(a, b))
      object->setSelected(true);
  return true;
}

// Adds to the selection and leaves the other objects as they are; an id that matches nothing has
// no effect.
void VectorCanvas::setSelected(unsigned int id) {
  for (const auto& object : m_graphics)
    if (object && object->getUniqueID() == id)
      object->setSelected(true);
}

// Writes the state of every object in one pass, so the previous selection is cleared along the
// way. An id that matches nothing therefore deselects everything, including objects marked
// "isActiveSelect", which exeCancelSelect spares.
void VectorCanvas::setUniqueSelected(unsigned int id) {
  const int n = static_cast<int>(m_graphics.size());
  guardedParallelFor(n, [&](int i) {
    if (const auto& object = m_graphics[static_cast<size_t>(i)])
      object->setSelected(object->getUniqueID() == id);
  });
}

// Objects marked "isActiveSelect" keep both their selection and their hover state.
bool VectorCanvas::exeCancelSelect() {
  for (const auto& object : m_graphics) {
    if (!object || isActiveSelect(*object))
      continue;
    object->setSelected(false);
    object->setHover(false);
  }
  return true;
}

// Leaves out objects marked "isActiveSelect", in line with exeCancelSelect: it tells whether there
// is a selection that a cancel would remove. It can be false while getSelectedGraphics still
// returns objects.
bool VectorCanvas::isHasSelected() const {
  return std::any_of(m_graphics.begin(), m_graphics.end(), [](const std::shared_ptr<GraphicsDrawObject>& object) {
    return object && !isActiveSelect(*object) && object->isSelected();
  });
}

// Objects marked "isActiveSelect" are included when selected. The list shares ownership, so its
// objects stay alive even if they leave the drawing.
VectorCanvas::GraphicsList VectorCanvas::getSelectedGraphics() const {
  GraphicsList selected;
  for (const auto& object : m_graphics)
    if (object && object->isSelected())
      selected.push_back(object);
  return selected;
}

std::vector<std::shared_ptr<VectorElement>> VectorCanvas::getSelectedVectorElement() const {
  std::vector<std::shared_ptr<VectorElement>> selected;
  for (const auto& object : m_graphics)
    if (object && object->isSelected() && object->isGraphicsDrawType(GraphicsDrawVector))
      if (auto shape = std::dynamic_pointer_cast<VectorElement>(object))
        selected.push_back(shape);
  return selected;
}

// Each object is asked whether it contains the id, instead of its own id being compared. All
// objects are written, not just the match, so hover leaves the former object in the same pass, and
// an id nobody contains clears it everywhere.
void VectorCanvas::setHoverGraphicsObject(unsigned int id) {
  const int n = static_cast<int>(m_graphics.size());
  guardedParallelFor(n, [&](int i) {
    const auto& object = m_graphics[static_cast<size_t>(i)];
    if (!object)
      return;
    const bool hover = object->isContainUniqueID(id);
    object->setHover(hover);
    if (object->isGraphicsDrawType(GraphicsDrawVector))
      if (auto* shape = dynamic_cast<VectorElement*>(object.get()))
        shape->setStatus(hover ? VectorElement::StatusHover : VectorElement::StatusNormal);
  });
}

// Hover and status are cleared before the object's own reset runs, so that reset starts from the
// normal state.
bool VectorCanvas::resetGraphicsElement() {
  const int n = static_cast<int>(m_graphics.size());
  guardedParallelFor(n, [&](int i) {
    const auto& object = m_graphics[static_cast<size_t>(i)];
    if (!object)
      return;
    object->setHover(false);
    if (object->isGraphicsDrawType(GraphicsDrawVector))
      if (auto* shape = dynamic_cast<VectorElement*>(object.get()))
        shape->setStatus(VectorElement::StatusNormal);
    object->resetGraphicsElement();
  });
  return true;
}

bool VectorCanvas::resetGraphicsObjectKpoint() {
  // The points are gathered in parallel and their marks cleared afterwards
  // on this thread: copies of an object share its control points, and
  // "drag" is a dynamic property, whose writes must not meet on one object.
  struct Mark {
    std::shared_ptr<KPoint> point;
    int visible;  // -1 leaves the visibility, else the new one
  };
  std::vector<std::pair<int, std::vector<Mark>>> gathered;
  const int n = static_cast<int>(m_graphics.size());
  guardedParallelFor(n, [&](int i) {
    const std::shared_ptr<GraphicsDrawObject>& object = m_graphics[static_cast<size_t>(i)];
    if (!object)
      return;
    std::vector<Mark> marks;
    if (object->isGraphicsDrawType(GraphicsDrawKPoint)) {
      // The shared pointer in the mark keeps the point alive until the second phase has used it.
      if (auto point = std::dynamic_pointer_cast<KPoint>(object))
        marks.push_back({point, -1});
    } else if (object->isGraphicsDrawType(GraphicsDrawVector)) {
      if (auto* shape = dynamic_cast<VectorElement*>(object.get()))
        for (const auto& point : shape->getKPoints())
          marks.push_back({point, -1});
    } else if (object->isGraphicsDrawType(GraphicsDrawAnnotation)) {
      if (auto* annotation = dynamic_cast<AnnotationElement*>(object.get())) {
        // Only an area shows its handles; the other annotations' are hidden.
        const int visible = annotation->isType(MarkArea) ? 1 : 0;
        for (const auto& point : annotation->getKPoints())
          marks.push_back({point, visible});
      }
    } else if (object->isGraphicsDrawType(GraphicsDrawLayer)) {
      if (auto* layer = dynamic_cast<LayerElement*>(object.get()))
        for (const auto& point : layer->getKPoints())
          marks.push_back({point, -1});
    }
    if (marks.empty())
      return;
    VECTORCANVAS_SHARED_CRITICAL { gathered.emplace_back(i, std::move(marks)); }
  });
  // Marks are applied in list order, so when two objects contribute the same shared point with
  // different visibilities, the later object decides.
  for (const std::vector<Mark>& marks : inListOrder(std::move(gathered))) {
    for (const Mark& mark : marks) {
      if (!mark.point)
        continue;
      clearDragMark(*mark.point);
      if (mark.visible >= 0)
        mark.point->setVisible(mark.visible != 0);
    }
  }
  return true;
}

}  // namespace GraphicsVector
}  // namespace KT
