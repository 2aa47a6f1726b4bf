// The drawing's object list: look-ups, removals, the saved state, the
// copies of the drawing and its boxes.
#include "vectorcanvas/VectorCanvas.h"
#include "vectorcanvas/VectorElement.h"

#include "../ParallelSection.h"
#include "../manipulation/SinglePrecision.h"

#include <QDebug>
#include <QVariant>

#include <algorithm>
#include <exception>

namespace KT {
namespace GraphicsVector {

// Keeps the drawing's objects as shared pointers in m_graphics, the one list that the look-ups,
// removals and boxes below work on. Copying or assigning a drawing copies the pointers, so both
// drawings refer to the same objects and a change made through one shows in the other. Look-ups
// hand out weak pointers, except getUniqueIDGraphics, and removal by id goes through such a
// look-up first. The saved flag of each object decides what exeSaved keeps, and the bounding boxes
// are gathered afresh from the objects on every call.
VectorCanvas::VectorCanvas(const VectorCanvas& other)
    : vkInteractor(other), vkPointCloud(other), m_offset(other.m_offset), m_graphics(other.m_graphics), m_found(other.m_found), m_clones(other.m_clones), m_dragStarted(other.m_dragStarted), m_pickup(other.m_pickup), m_moveEnable(other.m_moveEnable), m_axis(other.m_axis), m_topPlaneCenter(other.m_topPlaneCenter), m_upPos(other.m_upPos), m_relationBox(other.m_relationBox) {}

VectorCanvas& VectorCanvas::operator=(const VectorCanvas& other) {
  if (this == &other)
    return *this;
  vkInteractor::operator=(other);
  vkPointCloud::operator=(other);
  m_offset = other.m_offset;
  m_graphics = other.m_graphics;
  m_found = other.m_found;
  m_clones = other.m_clones;
  m_dragStarted = other.m_dragStarted;
  m_pickup = other.m_pickup;
  m_moveEnable = other.m_moveEnable;
  m_axis = other.m_axis;
  m_topPlaneCenter = other.m_topPlaneCenter;
  m_upPos = other.m_upPos;
  m_relationBox = other.m_relationBox;
  return *this;
}

bool VectorCanvas::appendGraphicsVector(const std::shared_ptr<VectorElement>& element) {
  return appendGraphics(element);
}

// Resolves the id to an object and passes it to the weak-pointer overload; the local shared
// pointer keeps the object alive during that call. An unknown id returns false.
bool VectorCanvas::removeGraphics(unsigned int id) {
  const std::shared_ptr<GraphicsDrawObject> object = getGraphics(id).lock();
  if (!object)
    return false;
  return removeGraphics(std::weak_ptr<GraphicsDrawObject>(object));
}

bool VectorCanvas::removeGraphicsVector(const std::weak_ptr<VectorElement>& element) {
  return removeGraphics(std::weak_ptr<GraphicsDrawObject>(element.lock()));
}

// Drops the objects whose property of this name converts to true. An object without the property
// yields an invalid QVariant, which converts to false, so it stays, as do null entries. The result
// is true even when nothing was removed.
bool VectorCanvas::removeGraphicsProperty(const QString& name) {
  const QByteArray key = name.toLatin1();
  m_graphics.erase(std::remove_if(m_graphics.begin(), m_graphics.end(),
                                  [&key](const std::shared_ptr<GraphicsDrawObject>& object) {
                                    return object && object->property(key.constData()).toBool();
                                  }),
                   m_graphics.end());
  return true;
}

std::weak_ptr<GraphicsDrawObject> VectorCanvas::getGraphics(unsigned int id) const {
  for (const auto& object : m_graphics)
    if (object && object->getUniqueID() == id)
      return object;
  return {};
}

// An id that belongs to an annotation or a layer fails the cast and gives the same empty pointer
// as an unknown id.
std::weak_ptr<VectorElement> VectorCanvas::getGraphicsVector(unsigned int id) const {
  return std::dynamic_pointer_cast<VectorElement>(getGraphics(id).lock());
}

bool VectorCanvas::existGraphicsObject(unsigned int id) const { return !getGraphics(id).expired(); }

// Asks each object whether it contains the id, which is a wider test than the equality used by
// getGraphics. With several matches, the first thread to enter the critical section decides the
// result, not the list order. An object that throws is skipped and the search goes on.
std::shared_ptr<GraphicsDrawObject> VectorCanvas::getUniqueIDGraphics(unsigned int id) const {
  std::shared_ptr<GraphicsDrawObject> match;
  bool failed = false;
  const int n = static_cast<int>(m_graphics.size());
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; ++i) {
    const std::shared_ptr<GraphicsDrawObject>& object = m_graphics[static_cast<size_t>(i)];
    bool hit = false;
    bool threw = false;
    // An exception must not leave the loop body: it would end the process.
    try {
      hit = object && object->isContainUniqueID(id);
    } catch (...) {
      threw = true;
    }
    if (hit || threw) {
      // match and failed are shared by the threads, so they are written only in here; the test
      // itself runs outside so that the threads do not wait for each other.
      VECTORCANVAS_SHARED_CRITICAL {
        if (threw)
          failed = true;
        else if (!match)
          match = object;
      }
    }
  }
  if (failed)
    qDebug() << " error! exception!";
  return match;
}

// Removes null entries and objects not marked as saved, after which isHasSaved returns true.
bool VectorCanvas::exeSaved() {
  m_graphics.erase(std::remove_if(m_graphics.begin(), m_graphics.end(),
                                  [](const std::shared_ptr<GraphicsDrawObject>& object) {
                                    return !object || !object->isSaved();
                                  }),
                   m_graphics.end());
  return true;
}

// An empty list counts as saved, and null entries do not prevent it.
bool VectorCanvas::isHasSaved() const {
  return std::all_of(m_graphics.begin(), m_graphics.end(),
                     [](const std::shared_ptr<GraphicsDrawObject>& object) { return !object || object->isSaved(); });
}

void VectorCanvas::setAllGraphicsObjectAttribute(const QString& name, const QVariant& value) {
  const QByteArray key = name.toLatin1();
  for (const auto& object : m_graphics)
    if (object)
      object->setProperty(key.constData(), value);
}

// Projects the two extreme corners of m_relationBox on the direction: the maximum corner goes to
// range.x, the minimum to range.y. With corners (0,0,0) and (10,5,2), direction (1,0,0) gives 10
// and 0, while (-1,0,0) gives -10 and 0, so range.x is not always the larger. The direction is not
// normalised, so its length scales both values.
int VectorCanvas::calculateGraphicsEntityAxisRange(const Vector3Tpl<double>& direction,
                                                   Vector2Tpl<double>& range) const {
  const CCVector3& top = m_relationBox.maxCorner();
  const CCVector3& bottom = m_relationBox.minCorner();
  using manipulation_detail::roundToFloat;
  range.x = roundToFloat(double(top.x) * direction.x + double(top.y) * direction.y + double(top.z) * direction.z);
  range.y = roundToFloat(double(bottom.x) * direction.x + double(bottom.y) * direction.y + double(bottom.z) * direction.z);
  return 0;
}

vkBBox VectorCanvas::getOwnBB(bool /*withGLFeatures*/) const { return vkBBox(); }

namespace {

vkBBox objectsBox(const VectorCanvas::GraphicsList& objects) {
  vkBBox box;
  for (const auto& object : objects) {
    if (!object)
      continue;
    const vkBBox own = object->getBBox(true);
    // An object without a valid box must not contribute its corners, as they would stretch the
    // result. Boxes (0,0,0)-(1,1,1) and (3,-1,0)-(4,2,0) join to (0,-1,0)-(4,2,1).
    if (own.isValid()) {
      box.add(own.minCorner());
      box.add(own.maxCorner());
    }
  }
  return box;
}

}  // namespace

vkBBox VectorCanvas::getBB_recursive(bool /*withGLFeatures*/, bool /*onlyEnabledChildren*/) const {
  return objectsBox(m_graphics);
}

// Gives the same box whatever the display or the relative flag; draw uses it for the frame around
// a selected drawing.
vkBBox VectorCanvas::getDisplayBB_recursive(bool /*relative*/, vkGenericGLDisplay* /*display*/) const {
  return objectsBox(m_graphics);
}

}  // namespace GraphicsVector
}  // namespace KT
