/*
 * Keeps the key points of a shape and supplies what the concrete shapes share: point editing,
 * storing and loading, cloning, selection, OpenGL frames and the choice of a snap point. Each key
 * point carries a 3-D position and a window position; updateControlPoint refreshes the second in
 * the 3-D pass, and the 2-D drawing, selection and comparison of shapes read it afterwards. A
 * concrete shape's draw calls drawShape, which refreshes the points, picks draw3D or draw2D and
 * then draws the points. The list is changed under m_pointsMutex, which is not recursive, so code
 * running with it held must not call a method that locks it again.
 */
#include "vectorcanvas/VectorElement.h"

#include "vectorcanvas/GraphicsObjectLocker.h"
#include "vectorcanvas/KPoint.h"

#include "vkGLDrawContext.h"

#include <QDataStream>
#include <QIODevice>
#include <QOpenGLFunctions_2_1>

#include <cmath>
#include <limits>

namespace KT {
namespace GraphicsVector {

namespace {

// One stored key point: six doubles and the glyph style.
constexpr qint64 kStoredPointBytes = 6 * 8 + 4;

// A dynamic property that was never set reads as false.
bool isDragged(const KPoint& point) { return point.property("drag").toBool(); }

}  // namespace

VectorElement::VectorElement(Type type, QObject* parent) : GraphicsDrawObject(parent), m_type(type) {
  setGraphicsDrawType(GraphicsDrawVector);
}

// The list is copied but not the points in it, so both elements share the same KPoint objects and
// moving one moves the other; cloneThis makes separate points. The mutex cannot be copied and
// starts fresh.
VectorElement::VectorElement(const VectorElement& other)
    : GraphicsDrawObject(nullptr), VectorMainipulation(other), m_points(other.m_points), m_type(other.m_type), m_status(other.m_status) {
  setGraphicsDrawType(GraphicsDrawVector);
}

VectorElement& VectorElement::operator=(const VectorElement& other) {
  if (this == &other)
    return *this;
  // The source is copied under its own lock, which is released before this element's lock is
  // taken. Never holding both keeps two threads that assign a to b and b to a from blocking each
  // other.
  const KPointList points = other.getPointsCopy();
  {
    std::lock_guard<std::mutex> lock(m_pointsMutex);
    m_points = points;
  }
  m_type = other.m_type;
  m_status = other.m_status;
  return *this;
}

VectorElement::~VectorElement() = default;

VectorElement::KPointList VectorElement::getPointsCopy() const {
  std::lock_guard<std::mutex> lock(m_pointsMutex);
  return m_points;
}

// The parent is found through weak_from_this, so it is null while no shared_ptr owns the element,
// for instance inside a constructor. Add points only after the element is owned.
std::shared_ptr<KPoint> VectorElement::makeOwnPoint(const Vector3Tpl<double>& position) {
  auto point = std::make_shared<KPoint>(position);
  point->setParent(weak_from_this().lock());
  return point;
}

// -- key point list ---------------------------------------------------------

bool VectorElement::appendPoint(const std::shared_ptr<KPoint>& point) {
  std::lock_guard<std::mutex> lock(m_pointsMutex);
  m_points.append(point);
  return true;
}

// The argument plays no part: the last point is removed, and false means the list was empty.
bool VectorElement::popPoint(const std::shared_ptr<KPoint>& /*point*/) {
  std::lock_guard<std::mutex> lock(m_pointsMutex);
  if (m_points.isEmpty())
    return false;
  m_points.removeLast();
  return true;
}

// Index 0 is refused like one out of range, so the first point cannot be taken out this way.
bool VectorElement::removePoint(const int& index) {
  std::lock_guard<std::mutex> lock(m_pointsMutex);
  if (index <= 0 || index >= m_points.size())
    return false;
  m_points.removeAt(index);
  return true;
}

void VectorElement::clearPoint() {
  std::lock_guard<std::mutex> lock(m_pointsMutex);
  m_points.clear();
}

// Returns a copy of the list with the same points in it: adding to the copy leaves the shape
// alone, but moving a point in it moves the shape.
VectorElement::KPointList VectorElement::getKPoints() { return m_points; }

VectorElement::PositionList VectorElement::getKPoints3D() {
  PositionList out;
  for (const auto& point : m_points)
    out.append(point->getPoint3d());
  return out;
}

VectorElement::PositionList VectorElement::getKPoints2D() {
  PositionList out;
  for (const auto& point : m_points)
    out.append(point->getPoint2d());
  return out;
}

namespace {

// The dragged key point of a polyline and its next neighbour (the previous
// one for the last point); -1 when there is no dragged point.
int draggedIndex(const VectorElement::KPointList& points) {
  for (int i = 0; i < points.size(); ++i)
    if (isDragged(*points[i]))
      return i;
  return -1;
}

// Needs a dragged point, which both callers check first. The dragged point comes first in the
// result: of p0 to p3, dragging p1 gives p1, p2 and dragging p3 gives p3, p2. A lone point is
// paired with the origin so that there are still two entries.
template <typename Get>
VectorElement::PositionList dragSegment(const VectorElement::KPointList& points, Get get) {
  const int i = draggedIndex(points);
  VectorElement::PositionList out;
  out.append(get(*points[i]));
  if (points.size() == 1)
    out.append(Vector3Tpl<double>(0.0, 0.0, 0.0));
  else if (i + 1 < points.size())
    out.append(get(*points[i + 1]));
  else
    out.append(get(*points[i - 1]));
  return out;
}

}  // namespace

// This and the 2-D version choose and order their points alike, so an index found in one list is
// valid in the other; perpendicularSnap depends on that.
VectorElement::PositionList VectorElement::getMove3DKpointSegment() {
  if (m_type != VectorPolyline || draggedIndex(m_points) < 0)
    return getKPoints3D();
  return dragSegment(m_points, [](const KPoint& p) { return p.getPoint3d(); });
}

VectorElement::PositionList VectorElement::getMove2DKpointSegment() {
  if (m_type != VectorPolyline || draggedIndex(m_points) < 0)
    return getKPoints2D();
  return dragSegment(m_points, [](const KPoint& p) { return p.getPoint2d(); });
}

// Refuses a point closer than 1e-4 to the last one, which would add a segment of almost no length.
// Any first point is accepted.
bool VectorElement::isPointEqualValid(const Vector3Tpl<double>& position) const {
  if (m_points.isEmpty())
    return true;
  return (m_points.last()->getPoint3d() - position).norm() >= 1e-4;
}

bool VectorElement::isKPointLocation(const Vector3Tpl<double>& position) const {
  for (const auto& point : m_points) {
    const Vector3Tpl<double> p = point->getPoint3d();
    if (std::abs(p.x - position.x) < 1e-5 && std::abs(p.y - position.y) < 1e-5 && std::abs(p.z - position.z) < 1e-5)
      return true;
  }
  return false;
}

// Both sides are narrowed to float and compared exactly, so a position that has passed through
// single precision still matches its double original.
bool VectorElement::isDragKPointLocation(const Vector3Tpl<double>& position) const {
  const float x = static_cast<float>(position.x);
  const float y = static_cast<float>(position.y);
  const float z = static_cast<float>(position.z);
  for (const auto& point : m_points) {
    if (!isDragged(*point))
      continue;
    const Vector3Tpl<double> p = point->getPoint3d();
    if (static_cast<float>(p.x) == x && static_cast<float>(p.y) == y && static_cast<float>(p.z) == z)
      return true;
  }
  return false;
}

// Compares window positions, so the answer depends on the last refresh of the points. Order
// matters too: a line from A to B does not equal one from B to A.
bool VectorElement::isVectorElementEqual(const std::shared_ptr<VectorElement>& other) const {
  if (!other || other->m_type != m_type || other->m_points.size() != m_points.size())
    return false;
  for (int i = 0; i < m_points.size(); ++i) {
    const Vector3Tpl<double> a = m_points[i]->getPoint2d();
    const Vector3Tpl<double> b = other->m_points[i]->getPoint2d();
    if (std::abs(a.x - b.x) >= 0.001 || std::abs(a.y - b.y) >= 0.001 || std::abs(a.z - b.z) >= 0.001)
      return false;
  }
  return true;
}

// -- auxiliary points -------------------------------------------------------

void VectorElement::appendAuxControlPoint(const PositionList& positions) {
  // Replaces the earlier auxiliary points instead of adding to them.
  m_auxPoints.clear();
  for (const auto& position : positions)
    m_auxPoints.append(makeOwnPoint(position));
}

void VectorElement::clearAuxControlPoint() { m_auxPoints.clear(); }

VectorElement::PositionList VectorElement::getAuxControlPoint2D() const {
  PositionList out;
  for (const auto& point : m_auxPoints)
    out.append(point->getPoint2d());
  return out;
}

// -- attributes ---------------------------------------------------------------

void VectorElement::setType(int type) { m_type = type; }
int VectorElement::getType() const { return m_type; }
void VectorElement::setStatus(int status) { m_status = status; }
int VectorElement::getStatus() const { return m_status; }
bool VectorElement::isStatus(int status) const { return m_status == status; }
bool VectorElement::IsAcceptAppend() const { return m_acceptAppend; }
void VectorElement::setAcceptAppend(bool state) { m_acceptAppend = state; }
VectorElement::PositionList VectorElement::getCurrentSelectSegment2D() { return {}; }

// The mouse point and the appended key point are separate objects, so later cursor moves leave the
// placed point where it is. The result is true regardless of the count; a concrete shape decides
// when it has enough points.
bool VectorElement::acceptAppend(const Vector3Tpl<double>& position) {
  std::shared_ptr<KPoint> move = getMoveKpoint();
  if (!move) {
    move = makeOwnPoint(position);
    setMoveKpoint(move);
  }
  move->setPoint3d(position);
  appendPoint(makeOwnPoint(position));
  return true;
}

// -- drawable interface -------------------------------------------------------

void VectorElement::setHover(bool state) {
  GraphicsDrawObject::setHover(state);
  for (const auto& point : m_points)
    point->setHover(state);
}

// The order written here is the format that fromBinaryFile reads back, so change both together.
// The leading byte and the type are not read there: they must be consumed before it is called.
bool VectorElement::toBinaryFile(QDataStream& stream) {
  stream << qint8(1) << qint32(m_type) << qint32(m_status) << m_width << qint32(m_style) << m_lineColor;
  stream << qint32(m_points.size());
  for (const auto& point : m_points) {
    const Vector3Tpl<double> p3 = point->getPoint3d();
    const Vector3Tpl<double> p2 = point->getPoint2d();
    // The size of this record must agree with kStoredPointBytes: six doubles of 8 bytes and a
    // 4-byte style make 52. That holds while the stream writes doubles in double precision.
    stream << p3.x << p3.y << p3.z << p2.x << p2.y << p2.z << qint32(point->getStyle());
  }
  return true;
}

bool VectorElement::fromBinaryFile(QDataStream& stream) {
  qint32 status = 0;
  float width = 0.0f;
  qint32 style = 0;
  QColor color;
  qint32 count = 0;
  stream >> status >> width >> style >> color >> count;
  if (stream.status() != QDataStream::Ok || count < 0)
    return false;
  // A count the rest of the stream cannot hold is a damaged record: refuse
  // it before making any point.
  QIODevice* device = stream.device();
  // With 1000 bytes left, 1000 / 52 allows 19 points, so a count of 20 is refused. A stream
  // without a device cannot be checked and is refused as well.
  if (!device || qint64(count) > device->bytesAvailable() / kStoredPointBytes)
    return false;
  // The points are collected here and the members set only after the last one has been read, so a
  // failed load leaves the element unchanged.
  KPointList points;
  points.reserve(count);
  for (qint32 i = 0; i < count; ++i) {
    double v[6];
    qint32 glyph = 0;
    stream >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> glyph;
    if (stream.status() != QDataStream::Ok)
      return false;
    auto point = std::make_shared<KPoint>();
    point->setPoint3d(Vector3Tpl<double>(v[0], v[1], v[2]));
    point->setPoint2d(Vector3Tpl<double>(v[3], v[4], v[5]));
    point->setStyle(static_cast<KPoint::PointStyle>(glyph));
    // Picking and dragging find the shape through its key points' parent.
    point->setParent(weak_from_this().lock());
    points.append(point);
  }
  m_status = status;
  m_width = width;
  m_style = style;
  m_lineColor = color;
  {
    std::lock_guard<std::mutex> lock(m_pointsMutex);
    // Added behind points the element already has; nothing is cleared first.
    m_points.append(points);
  }
  // A loaded shape is finished, so it must not go on taking points as one being drawn does.
  m_acceptAppend = false;
  setCompleteGraphics(true);
  return true;
}

// Moves the points from one origin offset to another: a coordinate of 105 with old offset 100 and
// new offset 40 becomes 45.
void VectorElement::updateOffset(const Vector3Tpl<double>& oldOffset, const Vector3Tpl<double>& newOffset) {
  for (const auto& point : m_points)
    point->setPoint3d(point->getPoint3d() - oldOffset + newOffset);
}

// Covers the key points only, so a shape whose curve reaches beyond them has to widen the box
// itself, as the circles do. Coordinates are narrowed to float.
vkBBox VectorElement::getBBox(bool /*withGLFeatures*/) {
  vkBBox box;
  for (const auto& point : m_points) {
    const Vector3Tpl<double> p = point->getPoint3d();
    box.add(CCVector3(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)));
  }
  return box;
}

bool VectorElement::isContainUniqueID(unsigned int id) {
  if (GraphicsDrawObject::isContainUniqueID(id))
    return true;
  for (const auto& point : m_points)
    if (point->isContainUniqueID(id))
      return true;
  return false;
}

std::shared_ptr<GraphicsDrawObject> VectorElement::cloneThis(std::shared_ptr<GraphicsDrawObject> target) {
  GraphicsDrawObject::cloneThis(target);
  auto element = std::dynamic_pointer_cast<VectorElement>(target);
  // A target that is no vector element gets only what the base class copies.
  if (!element)
    return target;
  element->setType(m_type);
  element->setStatus(m_status);
  element->m_style = m_style;
  element->setCompleteGraphics(isCompleteGraphics());
  element->setAcceptAppend(m_acceptAppend);
  // Taken before the target is cleared, so that a clone into itself keeps
  // its points.
  const KPointList source = getPointsCopy();
  element->clearPoint();
  for (const auto& point : source) {
    // New points with both positions taken over, so the clone can be compared or drawn in 2-D
    // before its first refresh. Their parent is the target, not this element.
    auto copy = std::make_shared<KPoint>(point->getPoint3d());
    copy->setPoint2d(point->getPoint2d());
    copy->setParent(target);
    element->appendPoint(copy);
  }
  return target;
}

bool VectorElement::move3D(const Vector3Tpl<double>& offset) {
  for (const auto& point : m_points)
    point->setPoint3d(point->getPoint3d() + offset);
  return true;
}

void VectorElement::drawMouseMoveKPoint(vkGLDrawContext& context) {
  // The mouse point is drawn only while the shape still takes points.
  if (m_acceptAppend && getMoveKpoint())
    getMoveKpoint()->draw(context);
}

void VectorElement::draw(vkGLDrawContext& context) {
  drawMouseMoveKPoint(context);
  // Held while the points draw themselves, so a point's draw must not call back into a method of
  // this element that locks the list.
  std::lock_guard<std::mutex> lock(m_pointsMutex);
  for (const auto& point : m_points)
    point->draw(context);
}

// Does its work in the 3-D pass only; the 2-D pass uses the window positions left by it. It also
// hands the shape's selected and visible state down to its points, which therefore follow a change
// at the next 3-D pass.
void VectorElement::updateControlPoint(vkGLDrawContext& context) {
  if (!(context.drawingFlags & vkGLDrawContext::DRAW_3D))
    return;
  {
    std::lock_guard<std::mutex> lock(m_pointsMutex);
    for (const auto& point : m_points) {
      point->updateControlPoint(context);
      point->setSelected(isSelected());
      point->setVisible(isVisiable());
    }
  }
  for (const auto& point : m_auxPoints)
    point->updateControlPoint(context);
}

void VectorElement::updateControlPoint(vkGLDrawContext& context, const KPointList& points) {
  // Picking passes are left out, so the points keep the window positions of the last ordinary 3-D
  // pass.
  if (!(context.drawingFlags & vkGLDrawContext::DRAW_3D) || (context.drawingFlags & vkGLDrawContext::DRAW_PICKING) ||
      points.isEmpty())
    return;
  for (const auto& point : points)
    point->setPoint2d(pTo2d(point->getPoint3d(), cameraSnapshot()));
}

// Only key points count: a rectangle that crosses the outline between two of them does not select
// the shape here.
bool VectorElement::acceptSelected(const QRectF& rect) {
  for (const auto& point : m_points) {
    const Vector3Tpl<double> p = point->getPoint2d();
    if (rect.contains(QPointF(p.x, p.y)))
      return true;
  }
  return false;
}

std::shared_ptr<GraphicsDrawObject> VectorElement::find(unsigned int id) {
  // shared_from_this needs the element to be owned by a shared_ptr and throws otherwise.
  if (getUniqueID() == id)
    return shared_from_this();
  for (const auto& point : m_points)
    if (point->getUniqueID() == id)
      return point->find(id);
  return nullptr;
}

// Makes the element ready to be drawn again from its first point; type, style and colour stay.
bool VectorElement::resetGraphicsDrawObject() {
  clearPoint();
  m_acceptAppend = true;
  setCompleteGraphics(false);
  return true;
}

// Writes the positions into the existing points instead of replacing them, so their ids stay valid
// for whoever holds them. A different type or point count changes nothing and gives false.
bool VectorElement::updateGraphicsDrawThis(std::shared_ptr<GraphicsDrawObject> source) {
  auto element = std::dynamic_pointer_cast<VectorElement>(source);
  if (!element || element->m_type != m_type || element->m_points.size() != m_points.size())
    return false;
  for (int i = 0; i < m_points.size(); ++i) {
    m_points[i]->setPoint3d(element->m_points[i]->getPoint3d());
    m_points[i]->setPoint2d(element->m_points[i]->getPoint2d());
  }
  return true;
}

// Refuses a move that would put a point onto its neighbour and leave a segment without length. Of
// A, B and C, B may not go onto A or C, but C may go onto A, since only adjacent entries are
// compared. An id not in the list gives true.
bool VectorElement::updateGraphicsPointValid(unsigned int id, const Vector3Tpl<double>& position) {
  int found = -1;
  for (int i = 0; i < m_points.size(); ++i)
    if (m_points[i]->getUniqueID() == id)
      found = i;
  if (found < 0)
    return true;
  if (found > 0 && (m_points[found - 1]->getPoint3d() - position).norm() < 1e-6)
    return false;
  if (found + 1 < m_points.size() && (m_points[found + 1]->getPoint3d() - position).norm() < 1e-6)
    return false;
  return true;
}

// Makes no projection: it looks for the first key point within 1e-4 on each axis and gives its
// stored window position. Without a match `windowPosition` is untouched.
bool VectorElement::getKpointContext2DPoint(const Vector3Tpl<double>& position, Vector3Tpl<double>& windowPosition) {
  for (const auto& point : m_points) {
    const Vector3Tpl<double> p = point->getPoint3d();
    if (std::abs(p.x - position.x) < 1e-4 && std::abs(p.y - position.y) < 1e-4 && std::abs(p.z - position.z) < 1e-4) {
      windowPosition = point->getPoint2d();
      return true;
    }
  }
  return false;
}

// -- drawing --------------------------------------------------------------------

void VectorElement::setDrawLineStyle(int style) {
  QOpenGLFunctions_2_1* gl = glFunctions();
  if (!gl)
    return;
  struct Stipple {
    GLint factor;
    GLushort pattern;
  };
  // Indexed by the style value, so the entries must stay in the order of the style constants. The
  // first one only fills the place of the solid style, which switches stippling off instead.
  static const Stipple table[] = {{0, 0}, {2, 0x0FFF}, {2, 0xF0F0}, {2, 0x5555}, {2, 0x20FE}, {2, 0x227F}, {2, 0x3CFF}, {1, 0x5555}};
  if (style == StyleSolid) {
    gl->glDisable(GL_LINE_STIPPLE);
  } else if (style > StyleSolid && style <= StyleFineDot) {
    gl->glEnable(GL_LINE_STIPPLE);
    gl->glLineStipple(table[style].factor, table[style].pattern);
  }
}

void VectorElement::updateDrawColor() {
  QOpenGLFunctions_2_1* gl = glFunctions();
  if (!gl)
    return;
  QColor color = m_lineColor;
  // Selection goes before hover, so a selected shape under the cursor stays green.
  if (isSelected())
    color = QColor(0, 255, 0, 255);
  else if (isHover())
    color = QColor(255, 255, 255, 255);
  gl->glColor4f(float(color.redF()), float(color.greenF()), float(color.blueF()), float(color.alphaF()));
}

// Saves the matrix and line state, then sets them up for one shape until the destructor runs. The
// shift by half the window turns corner-based window coordinates into centred ones: in an 800 by
// 600 window, (400, 300) lands on 0, 0. The style is set after the push so that the pop undoes it;
// the colour is not part of GL_LINE_BIT and remains.
VectorElement::Frame2D::Frame2D(VectorElement& element, vkGLDrawContext& context)
    : m_locker(std::make_unique<GraphicsObjectLocker>(context, element.getUniqueID())), m_gl(element.glFunctions()) {
  if (!m_gl)
    return;
  m_gl->glMatrixMode(GL_MODELVIEW);
  m_gl->glPushMatrix();
  m_gl->glPushAttrib(GL_LINE_BIT);
  m_gl->glTranslatef(-context.glW / 2.0f, -context.glH / 2.0f, 0.0f);
  m_gl->glLineWidth(element.m_width);
  element.setDrawLineStyle(element.m_style);
  element.updateDrawColor();
}

// Pops only if the constructor had an OpenGL interface and so pushed. The matrix mode is set again
// because the drawing in between may have changed it, and the pop must hit the stack that was
// pushed.
VectorElement::Frame2D::~Frame2D() {
  if (m_gl) {
    m_gl->glPopAttrib();
    m_gl->glMatrixMode(GL_MODELVIEW);
    m_gl->glPopMatrix();
  }
}

// Differs from the 2-D frame in taking no locker and adding no shift: positions go out in the
// coordinates of the current model view.
VectorElement::Frame3D::Frame3D(VectorElement& element) : m_gl(element.glFunctions()) {
  if (!m_gl)
    return;
  m_gl->glPushAttrib(GL_LINE_BIT);
  m_gl->glMatrixMode(GL_MODELVIEW);
  m_gl->glPushMatrix();
  m_gl->glLineWidth(element.m_width);
  element.setDrawLineStyle(element.m_style);
  element.updateDrawColor();
}

VectorElement::Frame3D::~Frame3D() {
  if (m_gl) {
    m_gl->glPopAttrib();
    m_gl->glMatrixMode(GL_MODELVIEW);
    m_gl->glPopMatrix();
  }
}

// The strip is not closed by OpenGL, so a closed outline must repeat its first point at the end.
void VectorElement::drawStrip2D(QOpenGLFunctions_2_1* gl, const PositionList& windowPositions) const {
  if (!gl || windowPositions.isEmpty())
    return;
  gl->glBegin(GL_LINE_STRIP);
  for (const auto& p : windowPositions)
    gl->glVertex2f(static_cast<float>(p.x), static_cast<float>(p.y));
  gl->glEnd();
}

void VectorElement::drawStrip3D(QOpenGLFunctions_2_1* gl, const PositionList& positions) const {
  if (!gl || positions.isEmpty())
    return;
  gl->glBegin(GL_LINE_STRIP);
  for (const auto& p : positions)
    gl->glVertex3f(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
  gl->glEnd();
}

void VectorElement::draw2D(vkGLDrawContext& /*context*/) {}
void VectorElement::draw3D(vkGLDrawContext& /*context*/) {}

void VectorElement::drawShape(vkGLDrawContext& context) {
  GraphicsDrawObject::draw(context);
  // Has to come before the outline, because draw2D and the choice of samples in draw3D read the
  // window positions refreshed here.
  updateControlPoint(context);
  if (!m_points.isEmpty()) {
    if ((context.drawingFlags & vkGLDrawContext::DRAW_3D) && is3DView(context))
      draw3D(context);
    else if ((context.drawingFlags & vkGLDrawContext::DRAW_2D) && is2DView(context))
      draw2D(context);
  }
  // The class name is needed: an unqualified draw would reach the concrete shape's override, which
  // calls drawShape again without end.
  VectorElement::draw(context);
}

// -- snapping helpers -------------------------------------------------------------

int VectorElement::chooseAdsorbedCandidate(const Vector3Tpl<double>& pick,
                                           const std::vector<Vector3Tpl<double>>& candidates,
                                           Vector3Tpl<double>& out) {
  float best = std::numeric_limits<float>::max();
  int taken = -1;
  for (size_t i = 0; i < candidates.size(); ++i) {
    // The distance is divided by the equivalent scale before it meets the limit: 3 at scale 0.5
    // counts as 6.
    const double d = (candidates[i] - pick).norm() / m_dEquivalentScale;
    // The limit itself still snaps. The strict comparison keeps the earlier of two equally near
    // candidates, so the order in which callers build the list settles ties.
    if (d <= m_dAdsorptiondistance && d < best) {
      best = static_cast<float>(d);
      taken = static_cast<int>(i);
    }
  }
  if (taken < 0)
    return -1;
  out = candidates[static_cast<size_t>(taken)];
  return 0;
}

int VectorElement::exePolylinesCenterPointsAdsorbed(const Vector3Tpl<double>& pick,
                                                    const std::vector<Vector3Tpl<double>>& points, const bool& closed,
                                                    Vector3Tpl<double>& out) {
  // Centre points go in ahead of the key points and so win a tie. `closed` is passed on so that
  // the closing segment can be taken into account.
  std::vector<Vector3Tpl<double>> candidates = calcPolylinesCenterPoints(points, closed);
  candidates.insert(candidates.end(), points.begin(), points.end());
  return chooseAdsorbedCandidate(pick, candidates, out);
}

int VectorElement::exeCircleCenterPointsAdsorbed(const Vector3Tpl<double>& pick,
                                                 const std::vector<Vector3Tpl<double>>& points, const int& circleType,
                                                 Vector3Tpl<double>& out) {
  Vector3Tpl<double> centre;
  // Without a centre the key points are not tried either, and the result is -1.
  if (!calccCircleCenterPoint(points, circleType, centre))
    return -1;
  std::vector<Vector3Tpl<double>> candidates = points;
  candidates.push_back(centre);
  return chooseAdsorbedCandidate(pick, candidates, out);
}

int VectorElement::exeRectCenterPointsAdsorbed(const Vector3Tpl<double>& pick,
                                               const std::vector<Vector3Tpl<double>>& corners,
                                               Vector3Tpl<double>& out) {
  if (corners.size() < 4)
    return -1;
  std::vector<Vector3Tpl<double>> candidates = calcPolylinesCenterPoints(corners, true);
  candidates.insert(candidates.end(), corners.begin(), corners.end());
  // Corners 0 and 2 are taken as opposite, so their mean is the middle: (0, 0) and (4, 2) give (2,
  // 1). The corners must therefore be listed in order around the rectangle.
  candidates.push_back((corners[0] + corners[2]) / 2.0);
  return chooseAdsorbedCandidate(pick, candidates, out);
}

}  // namespace GraphicsVector
}  // namespace KT
