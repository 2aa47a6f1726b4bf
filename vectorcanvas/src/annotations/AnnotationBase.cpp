// The annotation base: construction by clicks, copies, clones, picking and
// the control points.
#include "vectorcanvas/AnnotationElement.h"

#include "vkGLDrawContext.h"

#include <QPointF>

#include <cmath>

namespace KT {
namespace GraphicsVector {

namespace {

double distance3D(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  const double dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

AnnotationElement::AnnotationElement(MarkType type, QObject* parent) : GraphicsDrawObject(parent), m_markType(type) {
  setGraphicsDrawType(GraphicsDrawAnnotation);
}

// The point list is copied as shared pointers, so both annotations refer to the same KPoint
// objects and moving a point shows in both. Use cloneThis for independent points. The copy starts
// without a parent.
AnnotationElement::AnnotationElement(const AnnotationElement& other)
    : GraphicsDrawObject(nullptr),
      VectorMainipulation(other),
      m_points(other.m_points),
      m_markType(other.m_markType),
      m_markingStyle(other.m_markingStyle) {
  setGraphicsDrawType(GraphicsDrawAnnotation);
}

// Shares the other's points in the same way as the copy constructor. Completion and append state
// are not assigned here.
AnnotationElement& AnnotationElement::operator=(const AnnotationElement& other) {
  if (this == &other)
    return *this;
  m_points = other.m_points;
  m_markType = other.m_markType;
  m_markingStyle = other.m_markingStyle;
  return *this;
}

AnnotationElement::~AnnotationElement() = default;

// Adds the point without checking for duplicates or a maximum; derived classes do that around this
// call. The mouse point is created on the first click and kept separate from the recorded one, so
// moving it later does not shift the click.
bool AnnotationElement::acceptAppend(const Vector3Tpl<double>& position) {
  std::shared_ptr<KPoint> move = getMoveKpoint();
  if (!move) {
    move = makeOwnPoint(position);
    setMoveKpoint(move);
  }
  move->setPoint3d(position);
  m_points.append(makeOwnPoint(position));
  return true;
}

// True if the position may be added: the list is empty or the last point is at least 1e-4 away in
// 3-D. Earlier points are not compared.
bool AnnotationElement::isPointEqualValid(const Vector3Tpl<double>& position) {
  if (m_points.isEmpty())
    return true;
  return distance3D(m_points.last()->getPoint3d(), position) >= 1e-4;
}

// The order of appending matters: AngleAnnotation takes entry 0 as the object of its first line
// and entry 1 as that of its second.
void AnnotationElement::appendContexGraphicsObject(const std::shared_ptr<GraphicsDrawObject>& object) {
  m_contextObjects.append(object);
}

void AnnotationElement::setHover(bool state) {
  GraphicsDrawObject::setHover(state);
  for (const auto& point : m_points)
    point->setHover(state);
}

// Swaps one offset for the other: a coordinate of 5 with an old offset of 100 and a new one of 130
// becomes 35.
void AnnotationElement::updateOffset(const Vector3Tpl<double>& oldOffset, const Vector3Tpl<double>& newOffset) {
  // The auxiliary points follow from the measured points on the next pass.
  for (const auto& point : m_points)
    point->setPoint3d(point->getPoint3d() - oldOffset + newOffset);
}

// Covers the measured points alone, not arcs, labels or auxiliary points. Without points the box
// is returned as constructed.
vkBBox AnnotationElement::getBBox(bool /*withGLFeatures*/) {
  vkBBox box;
  for (const auto& point : m_points) {
    const Vector3Tpl<double> p = point->getPoint3d();
    box.add(CCVector3(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)));
  }
  return box;
}

bool AnnotationElement::isContainUniqueID(unsigned int id) {
  if (getUniqueID() == id)
    return true;
  for (const auto& point : m_points)
    if (point->getUniqueID() == id)
      return true;
  return false;
}

// Searches this annotation first, then its points. shared_from_this requires the annotation to be
// owned by a shared_ptr.
std::shared_ptr<GraphicsDrawObject> AnnotationElement::find(unsigned int id) {
  if (getUniqueID() == id)
    return shared_from_this();
  for (const auto& point : m_points)
    if (auto found = point->find(id))
      return found;
  return nullptr;
}

bool AnnotationElement::acceptSelected(const QRectF& rect) {
  for (const auto& point : m_points) {
    const Vector3Tpl<double> p = point->getPoint2d();
    if (rect.contains(QPointF(p.x, p.y)))
      return true;
  }
  return false;
}

bool AnnotationElement::resetGraphicsDrawObject() {
  m_points.clear();
  m_auxPoints.clear();
  m_acceptAppend = true;
  setCompleteGraphics(false);
  return true;
}

// Type and point count are checked before anything is written, so a false result leaves the points
// untouched. Positions are written into the existing points, which therefore keep their identity
// and IDs.
bool AnnotationElement::updateGraphicsDrawThis(std::shared_ptr<GraphicsDrawObject> source) {
  auto other = std::dynamic_pointer_cast<AnnotationElement>(source);
  if (!other || other->getType() != m_markType)
    return false;
  const KPointList theirs = other->getKPoints();
  if (theirs.size() != m_points.size())
    return false;
  for (int i = 0; i < m_points.size(); ++i) {
    m_points[i]->setPoint3d(theirs[i]->getPoint3d());
    m_points[i]->setPoint2d(theirs[i]->getPoint2d());
  }
  return true;
}

// The index is a point's unique ID, not its place in the list. The new position is refused if it
// is within 1e-6 of the point before or after; the first and last points are not compared with
// each other unless adjacent. An unknown ID is accepted.
bool AnnotationElement::updateGraphicsPointValid(unsigned int index, const Vector3Tpl<double>& position) {
  for (int i = 0; i < m_points.size(); ++i) {
    if (m_points[i]->getUniqueID() != index)
      continue;
    if (i > 0 && distance3D(m_points[i - 1]->getPoint3d(), position) < 1e-6)
      return false;
    if (i + 1 < m_points.size() && distance3D(m_points[i + 1]->getPoint3d(), position) < 1e-6)
      return false;
    return true;
  }
  return true;
}

// The target must already exist, so derived classes create one of their own type before calling
// this. If it is not an annotation it is returned after the base's step, without points.
std::shared_ptr<GraphicsDrawObject> AnnotationElement::cloneThis(std::shared_ptr<GraphicsDrawObject> target) {
  GraphicsDrawObject::cloneThis(target);
  auto annotation = std::dynamic_pointer_cast<AnnotationElement>(target);
  if (!annotation)
    return target;
  annotation->setType(m_markType);
  annotation->setCompleteGraphics(isCompleteGraphics());
  annotation->setAcceptAppend(m_acceptAppend);
  // Taken before the target is cleared, so that a clone into itself keeps
  // its points.
  const KPointList source = m_points;
  annotation->m_points.clear();
  // Each point is a new object with the target as parent, so editing the clone does not move the
  // original. The window position is copied too, because the 2-D layout and picking read it.
  for (const auto& point : source) {
    auto copy = std::make_shared<KPoint>(point->getPoint3d());
    copy->setPoint2d(point->getPoint2d());
    copy->setParent(target);
    annotation->m_points.append(copy);
  }
  return target;
}

// Acts only in passes with the 3-D flag, although drawAnnotationSequence calls it in every pass.
// Measured points also take over the annotation's selection and visibility; auxiliary points do
// not.
void AnnotationElement::updateControlPoint(vkGLDrawContext& context) {
  if (!(context.drawingFlags & vkGLDrawContext::DRAW_3D) || m_points.isEmpty())
    return;
  for (const auto& point : m_points) {
    point->updateControlPoint(context);
    point->setSelected(isSelected());
    point->setVisible(isVisiable());
  }
  for (const auto& point : m_auxPoints)
    point->updateControlPoint(context);
}

// The mouse point is kept after the last click, so the append flag decides whether it is still
// drawn.
void AnnotationElement::drawMouseMoveKPoint(vkGLDrawContext& context) {
  std::shared_ptr<KPoint> move = getMoveKpoint();
  if (m_acceptAppend && move)
    move->draw(context);
}

void AnnotationElement::draw(vkGLDrawContext& context) {
  // The handles hide while the annotation is selected or hovered; the area
  // keeps showing its vertices.
  if ((isSelected() || isHover()) && m_markType != MarkArea)
    return;
  drawMouseMoveKPoint(context);
  for (const auto& point : m_points)
    point->draw(context);
}

}  // namespace GraphicsVector
}  // namespace KT
