/*
 * Implements a rectangle given by two opposite key points and aligned to the view axes stored with
 * the shape. The four corners are derived data: exeCalculationRectangleControlPoint rebuilds
 * m_corners from the key points, and drawing, selection, snapping and trimming all read the
 * corners instead of the key points. draw refreshes them in the 3D pass, so the other operations
 * work on the corners last calculated. Selection keeps the 3D ends of an edge and trim keeps
 * auxiliary points, which drawAuxRectangle shows over the outline.
 */
#include "vectorcanvas/Rectangle2.h"

#include "shapes/EditingSearches.h"

#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"

#include "vkGLDrawContext.h"

#include <QOpenGLFunctions_2_1>

#include <algorithm>

namespace KT {
namespace GraphicsVector {

namespace {

using Position = Vector3Tpl<double>;

// Unit vector; vectors too short to carry a direction stay as they are.
Position unitOrSame(const Position& v) {
  const double length = v.norm();
  // Guards the division below against a length of zero.
  if (length <= 2.220446049250313e-16)
    return v;
  return v / length;
}

}  // namespace

Rectangle2::Rectangle2(QObject* parent) : VectorElement(VectorElement::VectorRectangle2, parent) {
  setName(QStringLiteral("Rect2-%1").arg(getUniqueID()));
  setEnclosedElement(true);
  setAcceptEnableMove(true);
}

Rectangle2::Rectangle2(const Rectangle2& other) : VectorElement(other) {}

Rectangle2& Rectangle2::operator=(const Rectangle2& other) {
  VectorElement::operator=(other);
  return *this;
}

Rectangle2::~Rectangle2() = default;

std::shared_ptr<GraphicsDrawObject> Rectangle2::cloneThis(std::shared_ptr<GraphicsDrawObject> target) {
  if (!target)
    target = std::make_shared<Rectangle2>();
  return VectorElement::cloneThis(target);
}

// The result says whether another point is wanted: true after the first point, false after the
// second, which completes the shape.
bool Rectangle2::acceptAppend(const Vector3Tpl<double>& position) {
  const PositionList corners = getKPoints3D();
  // The comparison is with the last calculated corner, since getKPoints3D here returns corners and
  // not key points. An equal position is not added.
  if (!corners.isEmpty() && isEqualV(position, corners.last()))
    return true;
  VectorElement::acceptAppend(position);
  const bool accepting = getPoints().size() < 2;
  setCompleteGraphics(!accepting);
  setAcceptAppend(accepting);
  return accepting;
}

VectorElement::PositionList Rectangle2::getKPoints3D() {
  PositionList out;
  for (const auto& c : m_corners)
    out.append(c->getPoint3d());
  return out;
}

VectorElement::PositionList Rectangle2::getKPoints2D() {
  PositionList out;
  for (const auto& c : m_corners)
    out.append(c->getPoint2d());
  return out;
}

VectorElement::PositionList Rectangle2::getRectangle3DPoints() { return getKPoints3D(); }

VectorElement::PositionList Rectangle2::getCurrentSelectSegment2D() { return m_selectedSegmentPoints; }

bool Rectangle2::resetGraphicsElement() {
  m_selectedSegmentPoints.clear();
  return false;
}

// This is a lookup, not a projection: only a position equal to one of the current corners is
// found, and its stored 2D point is returned. Any other position gives false and leaves the output
// untouched.
bool Rectangle2::getKpointContext2DPoint(const Vector3Tpl<double>& position, Vector3Tpl<double>& windowPosition) {
  for (const auto& c : m_corners) {
    if (isPointEqual(c->getPoint3d(), position)) {
      windowPosition = c->getPoint2d();
      return true;
    }
  }
  return false;
}

// Appends without clearing, so the caller must empty m_corners first or the outline gains extra
// corners.
void Rectangle2::setCorners(const PositionList& positions) {
  for (const Position& p : positions)
    m_corners.append(makeOwnPoint(p));
}

// Derives the corners from the first key point and the one opposite it, which is the move point
// while the shape is unfinished. Without key points the old corners stay; the later failures
// return false with m_corners already empty.
bool Rectangle2::exeCalculationRectangleControlPoint() {
  const KPointList points = getPointsCopy();
  if (points.isEmpty())
    return false;
  m_corners.clear();
  const Position a = points[0]->getPoint3d();
  Position b;
  if (IsAcceptAppend() || points.size() < 2) {
    if (!getMoveKpoint())
      return false;
    b = getMoveKpoint()->getPoint3d();
  } else {
    b = points[1]->getPoint3d();
  }
  // Two points this close span no usable rectangle, so no corners are made.
  if ((a - b).norm() < 0.01)
    return false;
  // The view's horizontal and vertical axes in world coordinates, at the
  // time the shape was made (column-major OpenGL order).
  const vkGLMatrixd view = getOwnViewMatd();
  const double* m = view.data();
  const Position x = unitOrSame(Position(m[0], m[4], m[8]));
  const Position y = unitOrSame(Position(m[1], m[5], m[9]));
  const Position d = b - a;
  // Splits the diagonal into its parts along the view axes. With a = (0,0,0), b = (4,3,5) and x
  // and y on the world axes, bx is 4 and by is 3, giving (0,0,0), (4,0,0), (4,3,0) and (0,3,0).
  // The part along the viewing direction is dropped, so the rectangle stays in the view plane
  // through a.
  const double bx = x.dot(d);
  const double by = y.dot(d);
  const Position c1 = a + x * bx;
  const Position c2 = c1 + y * by;
  const Position c3 = a + y * by;
  setCorners({a, c1, c2, c3});
  return true;
}

bool Rectangle2::keepsSelectedSegment() const {
  return isSelected() && isDrawMarkType(static_cast<MarkType>(1)) && !m_selectedSegmentPoints.isEmpty();
}

void Rectangle2::draw(vkGLDrawContext& context) {
  GraphicsDrawObject::draw(context);
  VectorElement::updateControlPoint(context);
  // Picking passes and 2D passes reuse the corners from an earlier pass. In a 3D pass they are
  // rebuilt first and then updated for this context, because the rebuild creates new points.
  if ((context.drawingFlags & vkGLDrawContext::DRAW_3D) && !(context.drawingFlags & vkGLDrawContext::DRAW_PICKING)) {
    exeCalculationRectangleControlPoint();
    VectorElement::updateControlPoint(context, m_corners);
  }
  if (!getPoints().isEmpty()) {
    if ((context.drawingFlags & vkGLDrawContext::DRAW_3D) && is3DView(context))
      draw3D(context);
    else if ((context.drawingFlags & vkGLDrawContext::DRAW_2D) && is2DView(context))
      draw2D(context);
  }
  if (!keepsSelectedSegment())
    VectorElement::draw(context);
}

void Rectangle2::draw2D(vkGLDrawContext& context) {
  Frame2D frame(*this, context);
  QOpenGLFunctions_2_1* gl = frame.gl();
  if (!gl)
    return;
  if (keepsSelectedSegment()) {
    const QColor c = getLineColor();
    gl->glColor4f(float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF()));
  }
  if (m_corners.size() >= minimumOutlineCorners()) {
    PositionList loop = getKPoints2D();
    // Repeating the first corner closes the strip; without it the last edge would be missing.
    loop.append(loop.first());
    drawStrip2D(gl, loop);
  }
  drawAuxRectangle();
}

void Rectangle2::draw3D(vkGLDrawContext& /*context*/) {
  Frame3D frame(*this);
  if (!frame.gl() || !isCompleteGraphics() || m_corners.size() < 4)
    return;
  PositionList loop = getKPoints3D();
  loop.append(loop.first());
  drawStrip3D(frame.gl(), loop);
}

// A trim preview takes precedence over a selected edge. Both change line width, style and colour,
// so draw2D calls this after the outline.
int Rectangle2::drawAuxRectangle() {
  QOpenGLFunctions_2_1* gl = glFunctions();
  if (!gl)
    return -1;
  if (isStatus(StatusTrimPreview)) {
    const PositionList aux = getAuxControlPoint2D();
    if (aux.size() >= 2) {
      gl->glLineWidth(getWidth() + 0.6f);
      setDrawLineStyle(StyleSolid);
      gl->glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
      drawStrip2D(gl, {aux[0], aux[1]});
    }
  } else if (isDrawMarkType(static_cast<MarkType>(1)) && !m_selectedSegmentPoints.isEmpty()) {
    gl->glLineWidth(getWidth() + 0.5f);
    setDrawLineStyle(StyleSolid);
    gl->glColor4f(0.0f, 1.0f, 0.0f, 1.0f);
    PositionList found;
    // If the corners have moved since the selection, the stored ends no longer match a corner and
    // are left out; with fewer than two found, nothing is drawn.
    for (const Position& p : m_selectedSegmentPoints) {
      Position window;
      if (getKpointContext2DPoint(p, window))
        found.append(window);
    }
    for (int i = 0; i + 1 < found.size(); i += 2)
      drawStrip2D(gl, {found[i], found[i + 1]});
  }
  return 0;
}

bool Rectangle2::acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) {
  if (m_corners.size() < 2)
    return false;
  PositionList corners3D = getKPoints3D();
  PositionList corners2D = getKPoints2D();
  // Both lists are closed the same way, so index k means the same edge in each. With four corners,
  // edge 3 joins corner 3 to corner 0.
  corners3D.append(corners3D.first());
  corners2D.append(corners2D.first());
  for (int k = 0; k + 1 < corners2D.size(); ++k) {
    if (!isSegmentIntersectRect2D(corners2D[k], corners2D[k + 1], first, second))
      continue;
    VectorElement::m_selectedSegment = k;
    m_selectedSegmentPoints.clear();
    if (isDrawMarkType(static_cast<MarkType>(1)))
      m_selectedSegmentPoints = {corners3D[k], corners3D[k + 1]};
    return true;
  }
  const QRectF rect = QRectF(QPointF(first.x, first.y), QPointF(second.x, second.y)).normalized();
  // A narrow selection rectangle also selects the shape through its centre, the midpoint of two
  // opposite corners: (10,10) and (110,60) give (60,35). No edge is recorded in this case.
  if (rect.width() < 40.0 && m_corners.size() >= 4) {
    const Position c0 = m_corners[0]->getPoint2d();
    const Position c2 = m_corners[2]->getPoint2d();
    if (rect.contains(QPointF((c0.x + c2.x) / 2.0, (c0.y + c2.y) / 2.0)))
      return true;
  }
  return VectorElement::acceptSelected(rect);
}

// Tries a perpendicular foot first, then the characteristic points of the rectangle, then the
// nearest point on an edge. Returns the code of the snap that was found, or -1.
int Rectangle2::getAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& pick, Vector3Tpl<double>& adsorbed,
                                                  std::shared_ptr<GraphicsDrawObject> drawn) {
  using shapes_detail::Positions;
  const std::shared_ptr<GraphicsDrawObject> other = std::move(drawn);
  if (!isCompleteGraphics() || getPoints().size() < 2)
    return -1;
  const Positions corners = shapes_detail::toVector(getKPoints3D());
  const PositionList corners2D = getKPoints2D();
  auto footOnOutline = [&](const Position& start, const Position& near, Position& foot,
                           Vector2Tpl<double>& direction) {
    int i = -1;
    int j = -1;
    if (!calcPolylinePerpendicularFoot(corners, near, start, i, j, foot, true))
      return false;
    // The corners are searched as a closed outline. The direction is filled in only when both
    // indices fit the 2D list; the foot counts either way.
    if (i >= 0 && j >= 0 && i < corners2D.size() && j < corners2D.size())
      direction = Vector2Tpl<double>(corners2D[j].x - corners2D[i].x, corners2D[j].y - corners2D[i].y);
    return true;
  };
  // Any trail length will do for a rectangle.
  if (shapes_detail::perpendicularSnap(pick, other, -1.0, footOnOutline, adsorbed))
    return 2;
  const int characteristic = exeRectCenterPointsAdsorbed(pick, corners, adsorbed);
  if (characteristic >= 0)
    return characteristic;
  float best = 3.4028235e38f;
  int kind = -1;
  Position kept;
  const size_t n = corners.size();
  // The modulo adds the closing edge: with four corners, k = 3 pairs corner 3 with corner 0.
  for (size_t k = 0; n >= 2 && k < n; ++k) {
    Position nearest;
    const int code = calcProximitySegmentNearestPoint(pick, corners[k], corners[(k + 1) % n], nearest);
    // Landing on the dragged point ends the whole search, even if an earlier edge was in reach.
    // That is why candidates wait in kept and reach adsorbed only after the loop.
    if (isDragKPointLocation(nearest))
      return -1;
    const double distance = (nearest - pick).norm() / m_dEquivalentScale;
    if (distance <= m_dAdsorptiondistance && distance < best) {
      best = static_cast<float>(distance);
      kept = nearest;
      kind = code;
    }
  }
  if (kind < 0)
    return -1;
  adsorbed = kept;
  return kind;
}

// Mode 1 stores the picked piece for the preview, and mode 0 turns the rest of the outline into
// one new line or polyline. Other modes only report that a piece was found.
int Rectangle2::exeGraphicsElementObjectTrim(const Vector3Tpl<double>& pick, const int& mode) {
  using shapes_detail::Positions;
  if (!isCompleteGraphics() || getPoints().size() < 2)
    return -1;
  Positions q = shapes_detail::toVector(getKPoints3D());
  shapes_detail::Candidates others = getGraphicsVectorElementS();
  // The rectangle must not be cut by its own edges.
  removeVectorElement(others, getUniqueID());
  clearAuxControlPoint();
  if (q.size() < 2)
    return -1;
  // Closes the outline so that the edge from the last corner to the first can be picked too.
  q.push_back(q.front());
  const int edge = shapes_detail::segmentHolding(q, pick);
  if (edge < 0)
    return -1;
  const Position start = q[static_cast<size_t>(edge)];
  const Position end = q[static_cast<size_t>(edge) + 1];
  Positions crossings;
  Positions pieces;
  const int piece =
      shapes_detail::pieceAtPick(*this, start, end, isEnclosedElement(), others, pick, crossings, pieces);
  if (piece < 0)
    return -1;
  // The crossings go between the ends of the picked edge, which makes each piece of that edge a
  // pair of neighbours in q for the search below.
  q.insert(q.begin() + edge + 1, crossings.begin(), crossings.end());
  if (mode == 1) {
    appendAuxControlPoint({pieces[static_cast<size_t>(piece)], pieces[static_cast<size_t>(piece) + 1]});
    return 0;
  }
  if (mode != 0)
    return 0;
  size_t v = 0;
  for (; v + 1 < q.size(); ++v)
    if (isPointOnSegment(pick, q[v], q[v + 1]))
      break;
  // The outline cut open at the picked piece: from the point after it
  // round to the point before it.
  q.pop_back();
  // With corners A, B, C, D and crossings X and Y on A-B, q is A, X, Y, B, C, D after the closing
  // point is removed. A pick between X and Y gives v = 1, and the rest runs Y, B, C, D, A, X.
  Positions rest(q.begin() + static_cast<long>(v) + 1, q.end());
  rest.insert(rest.end(), q.begin(), q.begin() + static_cast<long>(v) + 1);
  const std::shared_ptr<GraphicsVectorAdapter> adapter = GraphicsVectorAdapter::instance();
  QList<std::shared_ptr<GraphicsDrawObject>> made;
  if (rest.size() >= 2) {
    std::shared_ptr<VectorElement> shape = adapter->createVectorElement(rest.size() == 2 ? VectorLine : VectorPolyline);
    if (shape) {
      for (const Position& p : rest)
        shape->acceptAppend(p);
      made.append(shape);
    }
  }
  adapter->assignGraphicsObjectCache(made);
  return 0;
}

}  // namespace GraphicsVector
}  // namespace KT
