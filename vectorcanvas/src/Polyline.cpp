/*
 * Implements an open chain of key points that grows through acceptAppend, draws itself in 2D and
 * 3D, and can be selected by segment, snapped to, extended and trimmed. Editing and drawing meet
 * in stored state: acceptSelected keeps the 3D ends of the segment it hit, extend keeps an end
 * index and a move point, and trim keeps auxiliary points. draw2D later turns that state into
 * overlays on top of the chain. Extend and trim need a completed polyline with at least two points
 * and return -1 when the pick gives them nothing to edit.
 */
#include "vectorcanvas/Polyline.h"

#include "shapes/EditingSearches.h"

#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"

#include "vkGLDrawContext.h"

#include <QOpenGLFunctions_2_1>

#include <algorithm>
#include <limits>

namespace KT {
namespace GraphicsVector {

using shapes_detail::Position;
using shapes_detail::Positions;

Polyline::Polyline(QObject* parent) : VectorElement(VectorElement::VectorPolyline, parent) {
  setName(QStringLiteral("PolyLine-%1").arg(getUniqueID()));
  setEnclosedElement(false);
  setAcceptEnableMove(true);
}

Polyline::Polyline(const Polyline& other) : VectorElement(other), m_selectedSegmentPoints(other.m_selectedSegmentPoints) {}

Polyline& Polyline::operator=(const Polyline& other) {
  VectorElement::operator=(other);
  m_selectedSegmentPoints = other.m_selectedSegmentPoints;
  return *this;
}

Polyline::~Polyline() = default;

std::shared_ptr<GraphicsDrawObject> Polyline::cloneThis(std::shared_ptr<GraphicsDrawObject> target) {
  if (!target)
    target = std::make_shared<Polyline>();
  return VectorElement::cloneThis(target);
}

// Returns true even when the position is refused, so the result does not tell the caller whether a
// point was added. An accepted point leaves the polyline incomplete and still appending.
bool Polyline::acceptAppend(const Vector3Tpl<double>& position) {
  if (isPointEqualValid(position)) {
    VectorElement::acceptAppend(position);
    setCompleteGraphics(false);
    setAcceptAppend(true);
  }
  return true;
}

bool Polyline::isAcceptAdsorption() { return isCompleteGraphics() || getPoints().size() > 2; }

bool Polyline::resetGraphicsDrawObject() {
  m_selectedSegmentPoints.clear();
  return false;
}

bool Polyline::resetGraphicsElement() {
  m_selectedSegmentPoints.clear();
  return false;
}

bool Polyline::isAcceptGraphicsDrawUndo() { return getPoints().size() < 2; }

VectorElement::PositionList Polyline::getCurrentSelectSegment2D() { return m_selectedSegmentPoints; }

// Segments are tested in chain order and the first hit wins. The test uses the 2D points, but the
// 3D ends are stored, because draw2D looks up their window positions anew on each draw.
bool Polyline::acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) {
  const KPointList& points = getPoints();
  if (points.size() < 2)
    return false;
  for (int i = 0; i + 1 < points.size(); ++i) {
    if (!isSegmentIntersectRect2D(points[i]->getPoint2d(), points[i + 1]->getPoint2d(), first, second))
      continue;
    m_selectedSegmentPoints.clear();
    VectorElement::m_selectedSegment = i;
    if (isDrawMarkType(static_cast<MarkType>(1)))
      m_selectedSegmentPoints = {points[i]->getPoint3d(), points[i + 1]->getPoint3d()};
    return true;
  }
  // Normalizing lets the two positions be opposite corners of the selection rectangle in either
  // order.
  return VectorElement::acceptSelected(QRectF(QPointF(first.x, first.y), QPointF(second.x, second.y)).normalized());
}

// While this holds, draw leaves out the base class drawing and draw2D paints the chain in its own
// line colour, so that the green segment stands out.
bool Polyline::keepsSelectedSegment() const {
  return isSelected() && isDrawMarkType(static_cast<MarkType>(1)) && !m_selectedSegmentPoints.isEmpty();
}

void Polyline::draw(vkGLDrawContext& context) {
  GraphicsDrawObject::draw(context);
  VectorElement::updateControlPoint(context);
  if (!getPoints().isEmpty()) {
    // 3D is tried first; when both flags are set, the 2D branch still runs if the context is not a
    // 3D view.
    if ((context.drawingFlags & vkGLDrawContext::DRAW_3D) && is3DView(context))
      draw3D(context);
    else if ((context.drawingFlags & vkGLDrawContext::DRAW_2D) && is2DView(context))
      draw2D(context);
  }
  if (!keepsSelectedSegment())
    VectorElement::draw(context);
}

void Polyline::drawPolylines(QOpenGLFunctions_2_1* gl, const PositionList& positions, bool in3D) const {
  if (positions.size() < 2)
    return;
  if (in3D)
    drawStrip3D(gl, positions);
  else
    drawStrip2D(gl, positions);
}

void Polyline::draw2D(vkGLDrawContext& context) {
  Frame2D frame(*this, context);
  QOpenGLFunctions_2_1* gl = frame.gl();
  if (!gl)
    return;
  const KPointList& points = getPoints();
  const bool keep = keepsSelectedSegment();
  if (keep) {
    const QColor c = getLineColor();
    gl->glColor4f(float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF()));
  }
  PositionList chain = getKPoints2D();
  // While points are still being added, the move point acts as a provisional last vertex. It goes
  // into the local list, not into the key points.
  if (IsAcceptAppend() && !isCompleteGraphics() && getMoveKpoint())
    chain.append(getMoveKpoint()->getPoint2d());
  drawPolylines(gl, chain, false);
  if (isStatus(StatusExtendPreview)) {
    setDrawLineStyle(StyleDash);
    gl->glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    // The index and the move point are the ones exeGraphicsElementObjectExtend left behind: the
    // dashed line runs from the end being extended to the place it would reach.
    const int index = getPointCurrentIndex();
    if (index >= 0 && index < points.size() && getMoveKpoint())
      drawPolylines(gl, {points[index]->getPoint2d(), getMoveKpoint()->getPoint2d()}, false);
  } else if (isStatus(StatusTrimPreview) && getAuxControlPoints().size() >= 2) {
    gl->glLineWidth(getWidth() + 0.6f);
    setDrawLineStyle(StyleSolid);
    gl->glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    drawPolylines(gl, getAuxControlPoint2D(), false);
  } else if (isDrawMarkType(static_cast<MarkType>(1)) && !m_selectedSegmentPoints.isEmpty()) {
    gl->glLineWidth(getWidth() + 0.5f);
    setDrawLineStyle(StyleSolid);
    gl->glColor4f(0.0f, 1.0f, 0.0f, 1.0f);
    PositionList collected;
    // The stored ends are 3D, so each is mapped to the window first. If one of the two cannot be
    // mapped, the list holds a single point and the pair loop below draws nothing.
    for (const Position& p : m_selectedSegmentPoints) {
      Position window;
      if (getKpointContext2DPoint(p, window))
        collected.append(window);
    }
    for (int i = 0; i + 1 < collected.size(); i += 2)
      drawPolylines(gl, {collected[i], collected[i + 1]}, false);
  }
}

void Polyline::draw3D(vkGLDrawContext& /*context*/) {
  Frame3D frame(*this);
  if (isCompleteGraphics())
    drawPolylines(frame.gl(), getKPoints3D(), true);
}

// Tries the kinds of snap in order of priority and returns a code for the one that succeeded: 2
// for a perpendicular foot, 0 for a centre point, otherwise the code of the nearest segment point,
// or -1 for no snap.
int Polyline::getAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& pick, Vector3Tpl<double>& adsorbed,
                                                std::shared_ptr<GraphicsDrawObject> drawn) {
  const KPointList& points = getPoints();
  if (!isAcceptAdsorption() || points.size() < 2)
    return -1;
  const Positions vertices = shapes_detail::toVector(getKPoints3D());
  Positions dragged;
  // Filled when this polyline is itself the object being worked on and is no longer appending. The
  // perpendicular and centre snaps are then skipped, and the loop below leaves out segments next
  // to the dragged point.
  if (drawn.get() == this && !IsAcceptAppend())
    dragged = shapes_detail::toVector(getMove3DKpointSegment());
  if (dragged.empty()) {
    auto footOnChain = [&](const Position& start, const Position& near, Position& foot,
                           Vector2Tpl<double>& direction) {
      int i = -1;
      int j = -1;
      if (!calcPolylinePerpendicularFoot(vertices, near, start, i, j, foot, false))
        return false;
      // The foot is found on the 3D chain, while the direction handed back is that of the same
      // segment in 2D.
      const Position s = points[i]->getPoint2d();
      const Position e = points[j]->getPoint2d();
      direction = Vector2Tpl<double>(e.x - s.x, e.y - s.y);
      return true;
    };
    if (shapes_detail::perpendicularSnap(pick, drawn, 0.12, footOnChain, adsorbed))
      return 2;
    if (exePolylinesCenterPointsAdsorbed(pick, vertices, false, adsorbed) == 0)
      return 0;
  }
  float best = std::numeric_limits<float>::max();
  int kind = -1;
  for (size_t i = 0; i + 1 < vertices.size(); ++i) {
    if (!dragged.empty()) {
      // Without this test the dragged point would snap to its own neighbouring segments, which
      // move along with it.
      const Position& g = dragged.front();
      auto near = [&g](const Position& p) {
        return std::abs(p.x - g.x) < 1e-4 && std::abs(p.y - g.y) < 1e-4 && std::abs(p.z - g.z) < 1e-4;
      };
      if (near(vertices[i]) || near(vertices[i + 1]))
        continue;
    }
    Position nearest;
    const int k = calcProximitySegmentNearestPoint(pick, vertices[i], vertices[i + 1], nearest);
    if (isDragKPointLocation(nearest))
      continue;
    // The distance is divided by the equivalent scale before it meets the snap limit: 6 units at a
    // scale of 2 count as 3.
    const double d = (nearest - pick).norm() / m_dEquivalentScale;
    if (d <= m_dAdsorptiondistance && d < best) {
      best = static_cast<float>(d);
      kind = k;
      adsorbed = nearest;
    }
  }
  return kind;
}

int Polyline::exeGraphicsElementObjectExtend(const Vector3Tpl<double>& pick, int preview) {
  const KPointList& points = getPoints();
  if (!isCompleteGraphics() || points.size() < 2)
    return -1;
  const Positions v = shapes_detail::toVector(getKPoints3D());
  const size_t n = v.size();
  bool first = false;
  if (n >= 3) {
    // With three or more points the pick must lie on the first or the last segment, and that
    // decides which end grows; inner segments are refused.
    if (isPointOnSegment(pick, v[0], v[1]))
      first = true;
    else if (!isPointOnSegment(pick, v[n - 1], v[n - 2]))
      return -1;
  } else {
    // A single segment grows at the end nearer the pick. From (0,0) to (10,0), a pick at (3,0)
    // compares 3 with 7 and takes the first point; a tie takes the last.
    first = (pick - v[0]).norm() < (pick - v[1]).norm();
  }
  const Position origin = first ? v[0] : v[n - 1];
  // Points outwards, from the neighbouring vertex to the end, so the search runs away from the
  // chain.
  const Position direction = first ? v[0] - v[1] : v[n - 1] - v[n - 2];
  // Must be set before the code below: the commit uses it to choose the key point to move, and
  // draw2D uses it for the preview.
  setPointCurrentIndex(first ? 0 : static_cast<int>(n) - 1);
  Position hit;
  if (shapes_detail::extendTarget(*this, origin, direction, getGraphicsVectorElementS(), true, hit) !=
      shapes_detail::SearchResult::Found)
    return -1;
  // A preview only places the move point on the hit, creating it if needed. With 0 the end key
  // point itself is moved.
  if (preview != 0) {
    if (!getMoveKpoint())
      setMoveKpoint(makeOwnPoint(hit));
    getMoveKpoint()->setPoint3d(hit);
  } else {
    points[getPointCurrentIndex()]->setPoint3d(hit);
  }
  return 0;
}

// Mode 1 stores the picked piece for the preview, mode 0 builds new shapes from what remains, and
// other modes change nothing more. This polyline's own key points are not edited.
int Polyline::exeGraphicsElementObjectTrim(const Vector3Tpl<double>& pick, const int& mode) {
  const KPointList& points = getPoints();
  if (!isCompleteGraphics() || points.size() < 2)
    return -1;
  const Positions v = shapes_detail::toVector(getKPoints3D());
  // Cleared before the search, so a pick that misses does not leave an earlier preview behind.
  clearAuxControlPoint();
  const int segment = shapes_detail::segmentHolding(v, pick);
  if (segment < 0)
    return -1;
  const Position& start = v[static_cast<size_t>(segment)];
  const Position& end = v[static_cast<size_t>(segment) + 1];
  shapes_detail::Candidates candidates = getGraphicsVectorElementS();
  // The polyline takes itself out of the candidates, so that it is not cut by its own segments.
  removeVectorElement(candidates, getUniqueID());
  Positions crossings;
  Positions pieces;
  const int piece =
      shapes_detail::pieceAtPick(*this, start, end, isEnclosedElement(), candidates, pick, crossings, pieces);
  if (piece < 0)
    return -1;
  if (mode == 1) {
    appendAuxControlPoint({pieces[static_cast<size_t>(piece)], pieces[static_cast<size_t>(piece) + 1]});
    return 0;
  }
  if (mode != 0)
    return 0;

  // The augmented chain, walked pair by pair: the pair holding the pick
  // closes the current run, which becomes a line or a polyline.
  Positions chain(v.begin(), v.begin() + segment + 1);
  // For points A, B, C with the pick on B-C and crossings X and Y, the chain becomes A, B, X, Y,
  // C. A pick between X and Y then leaves the runs A, B, X, a polyline, and Y, C, a line.
  chain.insert(chain.end(), crossings.begin(), crossings.end());
  chain.insert(chain.end(), v.begin() + segment + 1, v.end());
  const std::shared_ptr<GraphicsVectorAdapter> adapter = GraphicsVectorAdapter::instance();
  QList<std::shared_ptr<GraphicsDrawObject>> made;
  Positions run;
  auto closeRun = [&]() {
    // A run of one point has no length and is dropped; this happens when the picked piece lies
    // next to an end of the chain.
    if (run.size() >= 2) {
      std::shared_ptr<VectorElement> shape =
          adapter->createVectorElement(run.size() == 2 ? VectorLine : VectorPolyline);
      if (shape) {
        for (const Position& p : run)
          shape->acceptAppend(p);
        made.append(shape);
      }
    }
    run.clear();
  };
  for (size_t k = 0; k + 1 < chain.size(); ++k) {
    if (isPointOnSegment(pick, chain[k], chain[k + 1])) {
      // The start of the picked piece still ends the run before it. At k 0 there is no such run.
      if (k > 0)
        run.push_back(chain[k]);
      closeRun();
      continue;
    }
    run.push_back(chain[k]);
    // Each step adds the start of its pair, so the final point has to be added separately.
    if (k + 2 == chain.size())
      run.push_back(chain[k + 1]);
  }
  closeRun();
  adapter->assignGraphicsObjectCache(made);
  return 0;
}

}  // namespace GraphicsVector
}  // namespace KT
