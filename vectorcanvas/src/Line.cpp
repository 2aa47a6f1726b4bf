/*
 * A straight segment between two points, with drawing, selection, snapping, extending and
 * trimming. acceptAppend collects the points and marks the line complete at the second; snapping,
 * extending and trimming refuse an incomplete line. Extend and trim can run as a preview, which
 * leaves a moving point or auxiliary points behind for draw2D to highlight. A real extend moves an
 * end point, while a real trim leaves this line as it is and hands the remaining pieces to the
 * adapter's cache.
 */
#include "vectorcanvas/Line.h"

#include "shapes/EditingSearches.h"

#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"

#include "vkGLDrawContext.h"

#include <QOpenGLFunctions_2_1>

#include <algorithm>

namespace KT {
namespace GraphicsVector {

using shapes_detail::Position;
using shapes_detail::Positions;

Line::Line(QObject* parent) : VectorElement(VectorElement::VectorLine, parent) {
  setName(QStringLiteral("Line-%1").arg(getUniqueID()));
  setEnclosedElement(false);
  setAcceptEnableMove(true);
}

Line::~Line() = default;

std::shared_ptr<GraphicsDrawObject> Line::cloneThis(std::shared_ptr<GraphicsDrawObject> target) {
  // The base GraphicsDrawObject::cloneThis returns a null target unchanged, so the object has to
  // exist before the call goes up.
  if (!target)
    target = std::make_shared<Line>();
  return VectorElement::cloneThis(target);
}

// Returns whether more points are wanted. A refused position is dropped and the answer stays true.
// With one stored point the line is still open; with two it is complete and the result is false.
bool Line::acceptAppend(const Vector3Tpl<double>& position) {
  if (!isPointEqualValid(position))
    return true;
  VectorElement::acceptAppend(position);
  setAcceptAppend(getPoints().size() < 2);
  setCompleteGraphics(!IsAcceptAppend());
  return IsAcceptAppend();
}

bool Line::acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) {
  const KPointList& points = getPoints();
  if (points.size() < 2)
    return false;
  // Uses window positions, so the result depends on the last projection of both points.
  if (isSegmentIntersectRect2D(points[0]->getPoint2d(), points[1]->getPoint2d(), first, second))
    return true;
  // The corners may come in any order, depending on the drag direction; normalized removes a
  // negative width or height.
  return VectorElement::acceptSelected(QRectF(QPointF(first.x, first.y), QPointF(second.x, second.y)).normalized());
}

VectorElement::PositionList Line::getCurrentSelectSegment2D() { return getKPoints3D(); }

void Line::draw(vkGLDrawContext& context) { drawShape(context); }

void Line::drawLine(QOpenGLFunctions_2_1* gl, const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                    bool in3D) const {
  if (in3D)
    drawStrip3D(gl, {a, b});
  else
    drawStrip2D(gl, {a, b});
}

void Line::draw2D(vkGLDrawContext& context) {
  Frame2D frame(*this, context);
  QOpenGLFunctions_2_1* gl = frame.gl();
  const KPointList& points = getPoints();
  std::shared_ptr<KPoint> end;
  // While the line is being drawn its far end is the moving point; afterwards it is the stored
  // second point.
  if (IsAcceptAppend())
    end = getMoveKpoint();
  else if (points.size() >= 2)
    end = points[1];
  if (!gl || !end || points.isEmpty())
    return;
  drawLine(gl, points[0]->getPoint2d(), end->getPoint2d(), false);
  if (isStatus(StatusExtendPreview)) {
    setDrawLineStyle(StyleDash);
    gl->glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    // Extend preview: the dashed part runs from the end chosen by exeGraphicsElementObjectExtend
    // to the target it put in the moving point. The index is checked because it may not match a
    // stored point.
    const int index = getPointCurrentIndex();
    if (index >= 0 && index < points.size() && getMoveKpoint())
      drawLine(gl, points[index]->getPoint2d(), getMoveKpoint()->getPoint2d(), false);
  } else if (isStatus(StatusTrimPreview) && getAuxControlPoints().size() >= 2) {
    setDrawLineStyle(StyleSolid);
    // Slightly wider than the line itself, so the white piece about to be trimmed covers what was
    // drawn beneath it.
    gl->glLineWidth(getWidth() + 0.6f);
    gl->glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    const PositionList aux = getAuxControlPoint2D();
    drawLine(gl, aux[0], aux[1], false);
  }
}

void Line::draw3D(vkGLDrawContext& /*context*/) {
  Frame3D frame(*this);
  const KPointList& points = getPoints();
  // An unfinished line is left to draw2D, which can follow the moving point.
  if (isCompleteGraphics() && points.size() >= 2)
    drawLine(frame.gl(), points[0]->getPoint3d(), points[1]->getPoint3d(), true);
}

// Tries snaps in a fixed order and stops at the first success: perpendicular foot (2), centre
// point (0), then nearest point, with the code from calcProximitySegmentNearestPoint. A result of
// -1 means no snap.
int Line::getAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& pick, Vector3Tpl<double>& adsorbed,
                                            std::shared_ptr<GraphicsDrawObject> drawn) {
  const KPointList& points = getPoints();
  if (!isCompleteGraphics() || points.size() < 2)
    return -1;
  const Position a = points[0]->getPoint3d();
  const Position b = points[1]->getPoint3d();
  const Position a2 = points[0]->getPoint2d();
  const Position b2 = points[1]->getPoint2d();
  // The foot is found on the model-space segment, while the direction comes from the window
  // positions.
  auto footOnSegment = [&](const Position& start, const Position& /*near*/, Position& foot,
                           Vector2Tpl<double>& direction) {
    direction = Vector2Tpl<double>(b2.x - a2.x, b2.y - a2.y);
    return calcSegmentPerpendicularFoot(a, b, start, foot);
  };
  if (shapes_detail::perpendicularSnap(pick, drawn, 0.08, footOnSegment, adsorbed))
    return 2;
  if (exePolylinesCenterPointsAdsorbed(pick, {a, b}, false, adsorbed) == 0)
    return 0;
  Position nearest;
  const int kind = calcProximitySegmentNearestPoint(pick, a, b, nearest);
  if (isDragKPointLocation(nearest))
    return -1;
  // The scale converts the model distance before it meets the limit: a gap of 3 at a scale of 0.5
  // counts as 6.
  if ((nearest - pick).norm() / m_dEquivalentScale > m_dAdsorptiondistance)
    return -1;
  adsorbed = nearest;
  return kind;
}

int Line::exeGraphicsElementObjectExtend(const Vector3Tpl<double>& pick, int preview) {
  const KPointList& points = getPoints();
  if (!isCompleteGraphics() || points.size() < 2)
    return -1;
  const Position a = points[0]->getPoint3d();
  const Position b = points[1]->getPoint3d();
  const Position origin = rayOriginate(a, b, pick);
  const Position direction = rayDirection(a, b, pick);
  shapes_detail::Candidates candidates = getGraphicsVectorElementS();
  // The line must not be a candidate itself, or it could be found as its own target.
  removeVectorElement(candidates, getUniqueID());
  Position hit;
  if (shapes_detail::extendTarget(*this, origin, direction, candidates, false, hit) !=
      shapes_detail::SearchResult::Found)
    return -1;
  // Picks the end nearer to the pick. On a line from x = 0 to x = 10, a pick at 3 selects index 0;
  // an exact tie selects index 1. This must precede the branches below, which rely on the index.
  setPointCurrentIndex((pick - a).norm() < (pick - b).norm() ? 0 : 1);
  // A preview changes the moving point only; without it the stored end point itself moves to the
  // hit.
  if (preview != 0) {
    if (!getMoveKpoint())
      setMoveKpoint(makeOwnPoint(hit));
    getMoveKpoint()->setPoint3d(hit);
  } else {
    points[getPointCurrentIndex()]->setPoint3d(hit);
  }
  return 0;
}

int Line::exeGraphicsElementObjectTrim(const Vector3Tpl<double>& pick, const int& mode) {
  const KPointList& points = getPoints();
  if (!isCompleteGraphics() || points.size() < 2)
    return -1;
  const Position a = points[0]->getPoint3d();
  const Position b = points[1]->getPoint3d();
  // Cleared before the search, so a trim that fails leaves no highlight from an earlier preview.
  clearAuxControlPoint();
  shapes_detail::Candidates candidates = getGraphicsVectorElementS();
  removeVectorElement(candidates, getUniqueID());
  Positions crossings;
  Positions chain;
  const int piece =
      shapes_detail::pieceAtPick(*this, a, b, isEnclosedElement(), candidates, pick, crossings, chain);
  if (piece < 0)
    return -1;
  if (mode == 1) {
    // The piece index names the start of the picked part in the chain, and the next entry is its
    // end.
    appendAuxControlPoint({chain[static_cast<size_t>(piece)], chain[static_cast<size_t>(piece) + 1]});
    return 0;
  }
  if (mode != 0)
    return 0;
  const std::shared_ptr<GraphicsVectorAdapter> adapter = GraphicsVectorAdapter::instance();
  QList<std::shared_ptr<GraphicsDrawObject>> pieces;
  // Rebuilds each stretch that does not contain the pick. For a chain P0, P1, P2, P3 picked
  // between P1 and P2, the new lines are P0-P1 and P2-P3. Writing j + 1 avoids unsigned
  // wrap-around on an empty chain.
  for (size_t j = 0; j + 1 < chain.size(); ++j) {
    if (isPointOnSegment(pick, chain[j], chain[j + 1]))
      continue;
    std::shared_ptr<VectorElement> shape = adapter->createVectorElement(static_cast<Type>(getType()));
    if (!shape)
      continue;
    // Two appended points complete a line, so each piece is finished before it enters the cache.
    shape->acceptAppend(chain[j]);
    shape->acceptAppend(chain[j + 1]);
    pieces.append(shape);
  }
  adapter->assignGraphicsObjectCache(pieces);
  return 0;
}

}  // namespace GraphicsVector
}  // namespace KT
