// The layer base: corners and edge handles, hit tests, moving, turning and
// resizing the box, the cursor report and the layer record.
#include "vectorcanvas/LayerElement.h"

#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"

#include "vkGLDrawContext.h"

#include <QDataStream>
#include <QIODevice>
#include <QPointF>
#include <QTimer>

#include <cmath>
#include <vector>

namespace KT {
namespace GraphicsVector {

namespace {

// One stored corner: six doubles and the point style.
constexpr qint64 kLayerStoredPointBytes = 6 * 8 + 4;
// The delay of the cursor report after a point hit test.
constexpr int kCursorReportDelayMs = 50;
// This is the spacing of doubles around 1.0; layerUnit divides only by a length above it, so a
// zero vector comes back as zero instead of as NaN.
constexpr double kLayerUnitEpsilon = 2.220446049250313e-16;
constexpr double kLayerRadToDeg = 57.29577951308232;

using Pos = Vector3Tpl<double>;

// Unit length; vectors of (almost) no length stay as they are.
Pos layerUnit(const Pos& v) {
  const double n = v.norm();
  return n > kLayerUnitEpsilon ? v / n : v;
}

Pos layerFlat(const Pos& v) { return Pos(v.x, v.y, 0.0); }

// Each coordinate takes a round trip through float, so the cursor loses the digits a float cannot
// hold, and z is dropped. The handle, corner and rotation-square tests use this form, while the
// inside test keeps the full double.
Pos layerRoundedFlat(const Pos& v) {
  return Pos(static_cast<double>(static_cast<float>(v.x)), static_cast<double>(static_cast<float>(v.y)), 0.0);
}

// The adapter's cursor signal names the style by its short name; queued
// connections and signal spies need both names known from the start.
const bool kLayerMouseStyleRegistered = [] {
  qRegisterMetaType<LayerElement::LayerMouseStyle>("LayerElement::LayerMouseStyle");
  qRegisterMetaType<LayerElement::LayerMouseStyle>("KT::GraphicsVector::LayerElement::LayerMouseStyle");
  return true;
}();

}  // namespace

LayerElement::LayerElement(LayerType type, QObject* parent) : GraphicsDrawObject(parent), m_layerType(type) {
  setGraphicsDrawType(GraphicsDrawLayer);
}

// The list is copied but its KPoint objects are shared, so moving a corner through one layer moves
// it in the other. Edge handles are not taken over, and the shared corners keep the parent they
// had.
LayerElement::LayerElement(const LayerElement& other)
    : GraphicsDrawObject(nullptr), VectorMainipulation(other), m_points(other.m_points), m_layerType(other.m_layerType) {
  setGraphicsDrawType(GraphicsDrawLayer);
}

LayerElement& LayerElement::operator=(const LayerElement& other) {
  if (this == &other)
    return *this;
  m_points = other.m_points;
  m_layerType = other.m_layerType;
  return *this;
}

LayerElement::~LayerElement() = default;

// -- corners and edge handles ------------------------------------------------

void LayerElement::setType(LayerType type) { m_layerType = type; }
LayerType LayerElement::getType() const { return m_layerType; }
bool LayerElement::isCompleteValid() { return true; }

// Stores the caller's point as it is: unlike acceptAppend it sets no parent and makes no edge
// handles.
bool LayerElement::appendPoint(const std::shared_ptr<KPoint>& point) {
  m_points.append(point);
  return true;
}

void LayerElement::clearPoint() { m_points.clear(); }
void LayerElement::clearAuxControlPoint() { m_auxPoints.clear(); }

// The returned list is a copy, but its entries are the layer's own corners: setPoint3d through it
// moves the layer, while appending to it does not.
LayerElement::KPointList LayerElement::getKPoints() const { return m_points; }

LayerElement::PositionList LayerElement::getKPoints3D() const {
  PositionList out;
  for (const auto& point : m_points)
    out.append(point->getPoint3d());
  return out;
}

LayerElement::PositionList LayerElement::getKPoints2D() const {
  PositionList out;
  for (const auto& point : m_points)
    out.append(point->getPoint2d());
  return out;
}

LayerElement::PositionList LayerElement::getAuxControlPoint2D() const {
  PositionList out;
  for (const auto& point : m_auxPoints)
    out.append(point->getPoint2d());
  return out;
}

LayerElement::PositionList LayerElement::getAuxControlPoint3D() const {
  PositionList out;
  for (const auto& point : m_auxPoints)
    out.append(point->getPoint3d());
  return out;
}

void LayerElement::appendAuxControlPoint(const Vector3Tpl<double>& point) {
  // shared_from_this() first: without an owner nothing is added.
  std::shared_ptr<GraphicsDrawObject> self = shared_from_this();
  auto handle = std::make_shared<KPoint>(point);
  handle->setParent(self);
  m_auxPoints.append(handle);
}

void LayerElement::ensureEdgeHandles() {
  // The resize by an edge needs four handles; their positions come from the
  // corners at every control-point update.
  if (!m_auxPoints.isEmpty() || weak_from_this().expired())
    return;
  // The handles start at the origin and mean nothing until updateLayerAuxPoint() has placed them.
  // The guard above makes this a quiet no-op for a layer without a shared owner, where
  // appendAuxControlPoint would throw.
  for (int k = 0; k < 4; ++k)
    appendAuxControlPoint(Pos());
}

// Adds one corner per call. The move point is made on the first call and reused later; it is a
// separate object from the corner, so dragging the preview on does not shift a corner already
// placed. The layer must be owned by a shared_ptr, since shared_from_this() throws otherwise.
bool LayerElement::acceptAppend(const Vector3Tpl<double>& position) {
  std::shared_ptr<GraphicsDrawObject> self = shared_from_this();
  std::shared_ptr<KPoint> move = getMoveKpoint();
  if (!move) {
    move = std::make_shared<KPoint>(position);
    move->setParent(self);
    setMoveKpoint(move);
  }
  move->setPoint3d(position);
  auto corner = std::make_shared<KPoint>(position);
  corner->setParent(self);
  m_points.append(corner);
  ensureEdgeHandles();
  return true;
}

// Puts handle k halfway between corners k and k+1, wrapping at the end: handle 3 lies between
// corners 3 and 0. Corners 0 at (0,0,0) and 1 at (10,0,0) give handle 0 at (5,0,0). The resize by
// an edge relies on this numbering.
bool LayerElement::updateLayerAuxPoint() {
  if (m_auxPoints.size() < 4 || m_points.size() < 4)
    return false;
  for (int k = 0; k < 4; ++k) {
    const Pos a = m_points[k]->getPoint3d();
    const Pos b = m_points[(k + 1) % 4]->getPoint3d();
    m_auxPoints[k]->setPoint3d((a + b) * 0.5);
    m_auxPoints[k]->setSelected(isSelected());
    m_auxPoints[k]->setHover(isHover());
  }
  return true;
}

// -- the drawable interface ----------------------------------------------------

void LayerElement::setHover(bool state) {
  GraphicsDrawObject::setHover(state);
  for (const auto& point : m_points)
    point->setHover(state);
}

bool LayerElement::toBinaryFile(QDataStream& /*stream*/) { return true; }
bool LayerElement::fromBinaryFile(QDataStream& /*stream*/) { return true; }
void LayerElement::updateOffset(const Vector3Tpl<double>& /*oldOffset*/, const Vector3Tpl<double>& /*newOffset*/) {}

vkBBox LayerElement::getBBox(bool /*withGLFeatures*/) {
  vkBBox box;
  for (const auto& point : m_points) {
    const Pos p = point->getPoint3d();
    box.add(CCVector3(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)));
  }
  return box;
}

bool LayerElement::isContainUniqueID(unsigned int id) {
  if (getUniqueID() == id)
    return true;
  for (const auto& point : m_auxPoints)
    if (point->getUniqueID() == id)
      return true;
  for (const auto& point : m_points)
    if (point->getUniqueID() == id)
      return true;
  return false;
}

std::shared_ptr<GraphicsDrawObject> LayerElement::cloneThis(std::shared_ptr<GraphicsDrawObject> target) {
  target.reset();
  return nullptr;
}

std::shared_ptr<GraphicsDrawObject> LayerElement::find(unsigned int id) {
  if (std::shared_ptr<GraphicsDrawObject> own = GraphicsDrawObject::find(id))
    return own;
  for (const auto& point : m_points)
    if (std::shared_ptr<GraphicsDrawObject> found = point->find(id))
      return found;
  for (const auto& point : m_auxPoints)
    if (std::shared_ptr<GraphicsDrawObject> found = point->find(id))
      return found;
  return nullptr;
}

void LayerElement::updateControlPoint(vkGLDrawContext& context) {
  // The midpoints are refreshed before the early return, so handles follow moved corners in every
  // pass, not just in 3D ones.
  updateLayerAuxPoint();
  if (!(context.drawingFlags & vkGLDrawContext::DRAW_3D) || m_points.isEmpty())
    return;
  // The screen box is rebuilt from the 2D corners after each has been updated. pointHitTest takes
  // its centre from this box, so a hit test works with the state of the last 3D pass.
  m_outlineBox.clear();
  for (const auto& point : m_points) {
    point->updateControlPoint(context);
    point->setSelected(isSelected());
    point->setVisible(isVisiable());
    const Pos p = point->getPoint2d();
    m_outlineBox.add(CCVector3(static_cast<float>(p.x), static_cast<float>(p.y), 0.0f));
  }
  for (const auto& point : m_auxPoints)
    point->updateControlPoint(context);
}

void LayerElement::updateControlPoint(vkGLDrawContext& context, const KPointList& points) {
  if (!(context.drawingFlags & vkGLDrawContext::DRAW_3D) || points.isEmpty())
    return;
  // A picking pass leaves the 2D positions alone, so they still describe the last ordinary 3D
  // pass.
  if (!(context.drawingFlags & vkGLDrawContext::DRAW_PICKING))
    for (const auto& point : points)
      point->setPoint2d(pTo2d(point->getPoint3d(), cameraSnapshot()));
  for (const auto& point : m_auxPoints)
    point->updateControlPoint(context);
}

bool LayerElement::updateGraphicsPointValid(unsigned int /*index*/, const Vector3Tpl<double>& /*position*/) {
  return m_points.size() >= 4;
}

// -- hit tests -------------------------------------------------------------------

bool LayerElement::acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) {
  // pointHitTest reads the first four outline points without checking, so fewer corners must be
  // turned away here.
  if (m_points.size() < 4)
    return false;
  const bool hit = pointHitTest(first, second);
  // The report is scheduled on a miss too. It runs 50 ms later and looks at the selection state of
  // that moment, not of this one.
  scheduleCursorReport();
  return hit;
}

bool LayerElement::pointHitTest(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) {
  // Both indices are cleared first, so at most one of them is set after the test. The order below
  // is the priority: edge handles, corners, the rotation square, then the inside of the box.
  m_selectedHandle = -1;
  m_selectedCorner = -1;
  const Pos mouse = layerFlat(getCurrentMousePoint());
  const Pos mouseF = layerRoundedFlat(mouse);
  const QRectF pick(QPointF(first.x, first.y), QPointF(second.x, second.y));
  std::vector<Pos> outline;
  for (const auto& point : m_points)
    outline.push_back(point->getPoint2d());
  outline.push_back(outline.front());

  for (int k = 0; k < m_auxPoints.size(); ++k)
    if (m_auxPoints[k]->isContains(mouseF)) {
      m_selectedHandle = k;
      return true;
    }
  for (int i = 0; i < m_points.size(); ++i) {
    const Pos p = m_points[i]->getPoint2d();
    if (pick.contains(QPointF(p.x, p.y)) || m_points[i]->isContains(mouseF)) {
      m_selectedCorner = i;
      return true;
    }
  }
  // The rotation square counts only on a layer that is already selected. The flag set here makes
  // move3D refuse until a later hit inside the box clears it.
  if (isSelected() && m_rotationBox.contains(CCVector3(static_cast<float>(mouseF.x), static_cast<float>(mouseF.y), 0.0f))) {
    m_rotationEnabled = true;
    m_selectedHandle = kHandleRotation;
    return true;
  }
  const CCVector3 c = m_outlineBox.getCenter();
  const std::vector<Pos> ray = {Pos(c.x, c.y, 0.0), mouse};
  // Only the four edges of the box (the outline of more corners is closed
  // after the fourth as well).
  const std::vector<Pos> box = {outline[0], outline[1], outline[2], outline[3], outline[0]};
  Pos crossing;
  // The mouse is outside if the segment from the box centre to it crosses an edge. For a box from
  // (0,0) to (10,10) the centre is (5,5): a mouse at (20,5) crosses the edge at x = 10, one at
  // (7,5) crosses none and counts as inside. After a crossing, the pick rectangle still gets a
  // chance to catch a handle or corner by its 2D position.
  for (int k = 0; k < 4; ++k) {
    const std::vector<Pos> edge = {box[k], box[k + 1]};
    if (segment2DSegmentIntersection(ray, edge, crossing))
      return acceptSelected(pick);
  }
  // A hit inside means a plain move, so turning is switched off here; otherwise move3D would go on
  // refusing after an earlier rotation.
  m_rotationEnabled = false;
  m_selectedHandle = kHandleInside;
  return true;
}

// Tests just the stored 2D positions, handles before corners. It does not clear an earlier handle
// or corner index; pointHitTest does that before calling it.
bool LayerElement::acceptSelected(const QRectF& rect) {
  for (int k = 0; k < m_auxPoints.size(); ++k) {
    const Pos p = m_auxPoints[k]->getPoint2d();
    if (rect.contains(QPointF(p.x, p.y))) {
      m_selectedHandle = k;
      return true;
    }
  }
  for (int i = 0; i < m_points.size(); ++i) {
    const Pos p = m_points[i]->getPoint2d();
    if (rect.contains(QPointF(p.x, p.y))) {
      m_selectedCorner = i;
      return true;
    }
  }
  return false;
}

// -- the cursor report -------------------------------------------------------------

void LayerElement::scheduleCursorReport() {
  // The layer is the timer's context: a layer destroyed before the timer
  // fires gets no call.
  QTimer::singleShot(kCursorReportDelayMs, this, [this]() {
    if (isSelected())
      updateLayerMouseStyle();
  });
}

// Gives the resize direction in degrees from screen up, within -270 to 90. With corners (0,10),
// (10,10), (10,0), (0,0), handle 0 gives 90 - 90 = 0, handle 1 gives 0 - 90 = -90, and corner 0
// pulls towards (-1,1), which gives 135 - 90 = 45. On false the caller's angle is left untouched.
bool LayerElement::computeMouseStyleVerticalAngle(double& angle) {
  if ((m_selectedHandle < 0 && m_selectedCorner < 0) || m_points.size() < 4 || m_selectedHandle == kHandleInside ||
      m_selectedHandle == kHandleRotation)
    return false;
  const PositionList p = getKPoints2D();
  Pos d;
  if (m_selectedHandle == 0 || m_selectedHandle == 2)
    d = p[0] - p[3];
  else if (m_selectedHandle == 1 || m_selectedHandle == 3)
    d = p[1] - p[0];
  // Both sides are brought to unit length before adding, so the sum halves the corner's angle;
  // with raw lengths a long side would pull the direction towards itself.
  if (m_selectedCorner == 0 || m_selectedCorner == 2)
    d = layerUnit(p[0] - p[1]) + layerUnit(p[0] - p[3]);
  else if (m_selectedCorner == 1 || m_selectedCorner == 3)
    d = layerUnit(p[1] - p[0]) + layerUnit(p[1] - p[2]);
  d = layerUnit(d);
  const Pos up = layerUnit(Pos(0.0, 200.0, 0.0));
  angle = (std::atan2(d.y, d.x) - std::atan2(up.y, up.x)) * kLayerRadToDeg;
  return true;
}

void LayerElement::updateLayerMouseStyle() {
  LayerMouseStyle style = MouseStyleNone;
  switch (m_selectedHandle) {
    case 0:
    case 2:
      style = MouseStyleResizeAcrossFirstEdge;
      break;
    case 1:
    case 3:
      style = MouseStyleResizeAcrossSecondEdge;
      break;
    case kHandleInside:
      style = MouseStyleMove;
      break;
    case kHandleRotation:
      style = MouseStyleRotate;
      break;
    default:
      break;
  }
  if (m_selectedCorner == 0 || m_selectedCorner == 2)
    style = MouseStyleDiagonalCorners02;
  else if (m_selectedCorner == 1 || m_selectedCorner == 3)
    style = MouseStyleDiagonalCorners13;
  // Text boxes show no resize cursors.
  if (m_layerType == LayerText && m_selectedHandle != kHandleInside && m_selectedHandle != kHandleRotation &&
      style != MouseStyleNone)
    return;
  // The result of the call below can be ignored: for moving, turning or no hit it returns false
  // and the angle stays 0. The signal also goes out with MouseStyleNone, so listeners hear of a
  // miss.
  double angle = 0.0;
  computeMouseStyleVerticalAngle(angle);
  emit GraphicsVectorAdapter::instance()->signalLayerMouseStyleChanged(style, angle);
}

// -- moving, turning and resizing ------------------------------------------------

bool LayerElement::move3D(const Vector3Tpl<double>& offset) {
  // Turning and shifting exclude each other: while the rotation flag is set the corners stay where
  // they are and the caller gets false.
  if (m_rotationEnabled)
    return false;
  for (const auto& point : m_points)
    point->setPoint3d(point->getPoint3d() + offset);
  return true;
}

bool LayerElement::move2D(const Vector3Tpl<double>& /*offset*/) {
  // The offset is ignored: the new pose comes from the current mouse position alone. The flag is
  // set even when too few corners make the call fail.
  m_rotationEnabled = true;
  if (m_points.size() < 4)
    return false;
  const PositionList p = getKPoints2D();
  double minX = p[0].x, maxX = p[0].x, minY = p[0].y, maxY = p[0].y;
  for (const Pos& q : p) {
    minX = std::min(minX, q.x);
    maxX = std::max(maxX, q.x);
    minY = std::min(minY, q.y);
    maxY = std::max(maxY, q.y);
  }
  const Pos centre((minX + maxX) * 0.5, (minY + maxY) * 0.5, 0.0);
  const Pos centre3 = unpToView3d(centre);
  const double sine = calcRotationAngle(centre);
  vkGLMatrixd turn;
  turn.initFromParameters(-sine, Pos(0.0, 0.0, 1.0), centre3);
  // The turn is accumulated in the layer's own matrix as well as in the corners.
  // updateGraphicsPointComplete reads the box axes from that matrix, so leaving it out would make
  // a later corner drag square the box to the old directions.
  setOwnViewMatd(getOwnViewMatd() * turn);

  // Width and height are measured on the screen positions copied into p, before any corner is
  // rewritten, so the box keeps its screen size through the turn.
  const double w = (layerFlat(p[0]) - layerFlat(p[1])).norm();
  const double h = (layerFlat(p[0]) - layerFlat(p[3])).norm();
  const Pos mouse = layerFlat(getCurrentMousePoint());
  const Pos d = layerUnit(mouse - centre);
  // The normal of the line mouse -> centre as QLineF::normalVector gives
  // it, taken from its end to its start: d turned by -90 degrees.
  const Pos n = layerUnit(Pos(d.y, -d.x, 0.0));
  // The box is rebuilt so that the middle of edge 0-1 points at the mouse. With centre (0,0), w =
  // 4, h = 2 and the mouse at (0,10), d is (0,1) and n is (1,0); edge is (0,1) and the corners
  // become (-2,1), (2,1), (2,-1), (-2,-1).
  const Pos edge = centre + d * (h / 2.0);
  const Pos q0 = edge - n * (w / 2.0);
  const Pos q1 = edge + n * (w / 2.0);
  const Pos q2 = q1 - d * h;
  const Pos q3 = q0 - d * h;
  const Pos q[4] = {q0, q1, q2, q3};
  for (int i = 0; i < 4; ++i)
    m_points[i]->setPoint3d(unpToView3d(q[i]));
  return true;
}

// Resizes by one edge after its handle has been moved: corners k and k+1 shift along the adjoining
// side while the opposite edge stays. It needs a handle chosen by an earlier hit test, and reads
// the handle's stored position rather than the argument.
bool LayerElement::updateLayerAuxPoint(unsigned int id, const Vector3Tpl<double>& /*position*/) {
  if (m_selectedHandle < 0)
    return false;
  int k = -1;
  for (int i = 0; i < m_auxPoints.size() && k < 0; ++i)
    if (m_auxPoints[i]->isContainUniqueID(id))
      k = i;
  if (k < 0 || k > 3)
    return false;
  const PositionList handles = getAuxControlPoint3D();
  const PositionList corners = getKPoints3D();
  if (handles.size() < 4 || corners.size() < 4)
    return false;
  // Corner b precedes k and belongs to the fixed edge. With corners (0,10), (20,10), (20,0), (0,0)
  // and handle 0 dragged to (13,15), b is 3, u is (0,1) and h is 15: corners 0 and 1 go to (0,15)
  // and (20,15). The sideways 13 drops out in the dot product, so the box keeps its right angles.
  const int b = (k + 3) % 4;
  const Pos v = handles[k] - corners[b];
  if (v.norm() < 1e-4)
    return false;
  const Pos u = layerUnit(corners[k] - corners[b]);
  const double h = u.dot(v);
  m_points[k]->setPoint3d(corners[b] + u * h);
  m_points[(k + 1) % 4]->setPoint3d(corners[(k + 2) % 4] + u * h);
  return true;
}

bool LayerElement::updateGraphicsPointComplete(unsigned int index, const Vector3Tpl<double>& position) {
  // The id may belong to an edge handle or a corner. Handles are tried first, and a false answer
  // falls through to the corner search.
  if (updateLayerAuxPoint(index, position))
    return true;
  if (m_points.size() < 4)
    return false;
  int i = -1;
  for (int c = 0; c < m_points.size() && i < 0; ++c)
    if (m_points[c]->getUniqueID() == index)
      i = c;
  if (i < 0 || i > 3)
    return false;
  // The opposite corner is the anchor and stays put. The dragged corner must already hold its new
  // position, because it is read from the point itself.
  const int a = (i + 2) % 4;
  const Pos anchor = m_points[a]->getPoint3d();
  const Pos dragged = m_points[i]->getPoint3d();
  if ((anchor - dragged).norm() < 0.01)
    return false;
  const vkGLMatrixd view = getOwnViewMatd();
  const double* m = view.data();
  // The box axes come from the layer's own matrix, so a turned box is resized along its turned
  // sides. With an identity matrix they are plain X and Y.
  const Pos x = layerUnit(Pos(m[0], m[4], m[8]));
  const Pos y = layerUnit(Pos(m[1], m[5], m[9]));
  // The anchor-to-corner diagonal is split along the two axes to find the neighbours. With plain
  // axes, anchor 0 at (0,0) and corner 2 dragged to (8,5), n1 is (8,0) for corner 1 and n3 is
  // (0,5) for corner 3. The switch keeps edges 0-1 and 2-3 along x, and the other two along y.
  const Pos n1 = anchor + x * x.dot(dragged - anchor);
  const Pos n3 = anchor + y * y.dot(dragged - anchor);
  switch (a) {
    case 0:
      m_points[1]->setPoint3d(n1);
      m_points[3]->setPoint3d(n3);
      break;
    case 1:
      m_points[0]->setPoint3d(n1);
      m_points[2]->setPoint3d(n3);
      break;
    case 2:
      m_points[3]->setPoint3d(n1);
      m_points[1]->setPoint3d(n3);
      break;
    default:
      m_points[2]->setPoint3d(n1);
      m_points[0]->setPoint3d(n3);
      break;
  }
  return true;
}

// -- the layer record ----------------------------------------------------------------

void LayerElement::writeLayerRecord(QDataStream& stream, const QString& text) const {
  // The field order must match readLayerRecord exactly, and a change of a corner's fields must
  // change kLayerStoredPointBytes too. Edge handles are not stored, since they follow from the
  // corners.
  stream << text << qint32(m_points.size());
  for (const auto& point : m_points) {
    const Pos p3 = point->getPoint3d();
    const Pos p2 = point->getPoint2d();
    stream << p3.x << p3.y << p3.z << p2.x << p2.y << p2.z << qint32(point->getStyle());
  }
}

bool LayerElement::readLayerRecord(QDataStream& stream, QString& text) {
  QString read;
  qint32 count = 0;
  stream >> read >> count;
  if (stream.status() != QDataStream::Ok || count < 0)
    return false;
  // A count the rest of the stream cannot hold is a damaged record: refuse
  // it before making any corner.
  QIODevice* device = stream.device();
  // Dividing the bytes left avoids multiplying an untrusted count. With 110 bytes left, 110 / 52
  // gives 2, so a count of 3 is refused before reserve() asks for memory.
  if (!device || qint64(count) > device->bytesAvailable() / kLayerStoredPointBytes)
    return false;
  // lock() gives null where shared_from_this() would throw, so a layer without a shared owner can
  // still be read; its corners then have no parent.
  const std::shared_ptr<GraphicsDrawObject> self = weak_from_this().lock();
  KPointList corners;
  corners.reserve(count);
  for (qint32 i = 0; i < count; ++i) {
    double v[6];
    qint32 style = 0;
    stream >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> style;
    if (stream.status() != QDataStream::Ok)
      return false;
    auto point = std::make_shared<KPoint>();
    point->setPoint3d(Pos(v[0], v[1], v[2]));
    point->setPoint2d(Pos(v[3], v[4], v[5]));
    point->setStyle(static_cast<KPoint::PointStyle>(style));
    // Picking and dragging find the layer through its corners' parent.
    point->setParent(self);
    corners.append(point);
  }
  // Text and corners are handed over only after every corner was read, so a failed read changes
  // neither, though the stream has moved on. The corners are appended behind those the layer
  // already has.
  text = read;
  m_points.append(corners);
  ensureEdgeHandles();
  return true;
}

}  // namespace GraphicsVector
}  // namespace KT
