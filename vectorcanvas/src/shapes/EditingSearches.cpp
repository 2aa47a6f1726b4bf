/*
 * Tests a ray or a chain of segments against the other shapes' key points and reduces the
 * crossings to what an edit needs. extendTarget keeps the nearest ray hit, while trimCrossings
 * hands a switch on the shape type to gatherCrossings, and pieceAtPick sorts what comes back along
 * the segment and looks up the piece under the pick. Both candidate loops run under OpenMP: an
 * iteration fills its own list and flag, then merges them into the shared result inside a critical
 * section. perpendicularSnap stands apart, working from the shape being drawn with a foot finder
 * passed in by the caller.
 */
#include "EditingSearches.h"

#include "../ParallelSection.h"
#include "../manipulation/SinglePrecision.h"

#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/Line.h"
#include "vectorcanvas/Polyline.h"
#include "vectorcanvas/VectorCanvas.h"

#include <QDebug>

#include <algorithm>
#include <limits>

namespace KT {
namespace GraphicsVector {
namespace shapes_detail {

namespace {

// The length rounded to single precision (through memory, see
// roundToFloat).
float floatLength(const Position& v) { return static_cast<float>(manipulation_detail::roundToFloat(v.norm())); }

// Goes through the element's own weak reference, so the result is null when no shared_ptr owns
// `self`. The const is cast away because isVectorElementEqual takes a pointer to a non-const
// element.
std::shared_ptr<VectorElement> owning(const VectorElement& self) {
  return std::const_pointer_cast<VectorElement>(
      std::static_pointer_cast<const VectorElement>(self.weak_from_this().lock()));
}

// The null test must come first, as the others use the candidate. The last test also passes over a
// separate shape of the same type whose window points coincide with those of `self`; with a null
// `me` it is false and only the identity test is left.
bool skipped(const VectorElement& self, const std::shared_ptr<VectorElement>& me,
             const std::shared_ptr<VectorElement>& candidate) {
  return !candidate || candidate.get() == &self || candidate->isVectorElementEqual(me);
}

}  // namespace

Positions toVector(const QList<Position>& list) { return Positions(list.begin(), list.end()); }

SearchResult extendTarget(const VectorElement& self, const Position& origin, const Position& direction,
                          const Candidates& candidates, bool ontoCircles, Position& hit) {
  QVector3D axis(0.0f, 0.0f, 1.0f);
  if (const VectorCanvas* canvas = self.getContextGraphicsVector())
    axis = canvas->axis();
  const std::shared_ptr<VectorElement> me = owning(self);
  // Compared with a strict less-than in single precision, so of two hits that round to the same
  // distance the first one merged stays, and with several threads that order is not fixed.
  float best = std::numeric_limits<float>::max();
  bool found = false;
  bool failed = false;
  const int n = static_cast<int>(candidates.size());
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; ++i) {
    const std::shared_ptr<VectorElement>& candidate = candidates[static_cast<size_t>(i)];
    Positions hits;
    bool threw = false;
    // An exception must not leave the loop body: it would end the process.
    try {
      if (!skipped(self, me, candidate)) {
        const Positions points = toVector(candidate->getKPoints3D());
        const int type = candidate->getType();
        switch (type) {
          case VectorElement::VectorLine:
          case VectorElement::VectorPolyline:
            VectorMainipulation::rayPolylinesIntersection(origin, direction, points, hits);
            break;
          case VectorElement::VectorArcLine:
            VectorMainipulation::rayCircleArcIntersection(origin, direction, points, hits);
            break;
          case VectorElement::VectorRectangle2:
          case VectorElement::VectorRectangle3:
            VectorMainipulation::rayRectIntersection(origin, direction, points, hits);
            break;
          case VectorElement::VectorRound3:
          case VectorElement::VectorRound2:
          case VectorElement::VectorRoundR:
            VectorMainipulation::rayCircleIntersection(origin, direction, points, type, hits);
            if (ontoCircles && !hits.empty())
              self.calcPointOnCircleSegmentPoint(hits, type, points, axis);
            break;
          default:
            break;
        }
      }
    } catch (...) {
      threw = true;
      // A candidate that threw may have left some hits behind; they are dropped and only its flag
      // is merged.
      hits.clear();
    }
    // Candidates with nothing to report never enter the critical section, so threads wait on each
    // other only when there is something to merge.
    if (threw || !hits.empty()) {
      VECTORCANVAS_SHARED_CRITICAL {
        failed = failed || threw;
        for (const Position& h : hits) {
          const float d = floatLength(h - origin);
          // The lower bound drops a shape that already touches the origin: hits at 0.004, 3.5 and
          // 7.2 give 3.5.
          if (d < best && d > 0.01f) {
            best = d;
            hit = h;
            found = true;
          }
        }
      }
    }
  }
  // `hit` may already hold another candidate's position at this point, so callers may use it only
  // with Found.
  if (failed) {
    qDebug() << " error! exception!";
    return SearchResult::Failed;
  }
  return found ? SearchResult::Found : SearchResult::NothingFound;
}

// `intersect` is called from several threads at once, so it must write to nothing but the `found`
// list it is given.
SearchResult gatherCrossings(const VectorElement& self, const Candidates& candidates, const CrossingFinder& intersect,
                             Positions& crossings) {
  const std::shared_ptr<VectorElement> me = owning(self);
  bool failed = false;
  const int n = static_cast<int>(candidates.size());
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; ++i) {
    const std::shared_ptr<VectorElement>& candidate = candidates[static_cast<size_t>(i)];
    Positions found;
    bool threw = false;
    // An exception must not leave the loop body: it would end the process.
    try {
      if (!skipped(self, me, candidate))
        intersect(toVector(candidate->getKPoints3D()), candidate->getType(), candidate->isEnclosedElement(), found);
    } catch (...) {
      threw = true;
      found.clear();
    }
    if (threw || !found.empty()) {
      VECTORCANVAS_SHARED_CRITICAL {
        failed = failed || threw;
        crossings.insert(crossings.end(), found.begin(), found.end());
      }
    }
  }
  if (failed) {
    qDebug() << " error! exception!";
    return SearchResult::Failed;
  }
  // The crossings are appended, so entries already in the caller's list would count as Found;
  // pieceAtPick clears its list first for that reason.
  return crossings.empty() ? SearchResult::NothingFound : SearchResult::Found;
}

SearchResult trimCrossings(const VectorElement& self, const Positions& chain, bool enclosed,
                           const Candidates& candidates, Positions& crossings) {
  return gatherCrossings(
      self, candidates,
      [&](const Positions& points, int type, bool otherEnclosed, Positions& found) {
        switch (type) {
          case VectorElement::VectorArcLine:
          case VectorElement::VectorRound3:
          case VectorElement::VectorRound2:
          case VectorElement::VectorRoundR:
            VectorMainipulation::polylinesCircleIntersection(chain, enclosed, points, type, found);
            break;
          case VectorElement::VectorLine:
          case VectorElement::VectorPolyline:
          case VectorElement::VectorRectangle2:
          case VectorElement::VectorRectangle3:
            VectorMainipulation::polylinesPolylinesIntersection(chain, enclosed, points, otherEnclosed, found);
            break;
          default:
            break;
        }
      },
      crossings);
}

// Where two segments meet, the earlier one gets the pick. Writing the bound as i + 1 < size keeps
// an empty chain from wrapping the unsigned size.
int segmentHolding(const Positions& chain, const Position& pick) {
  for (size_t i = 0; i + 1 < chain.size(); ++i)
    if (VectorMainipulation::isPointOnSegment(pick, chain[i], chain[i + 1]))
      return static_cast<int>(i);
  return -1;
}

int pieceAtPick(const VectorElement& self, const Position& start, const Position& end, bool enclosed,
                const Candidates& candidates, const Position& pick, Positions& crossings, Positions& pieces) {
  crossings.clear();
  // NothingFound is no error: the pieces are then just start and end, and a pick on the segment
  // gives index 0.
  if (trimCrossings(self, {start, end}, enclosed, candidates, crossings) == SearchResult::Failed)
    return -1;
  // For crossings on the segment, distance from the start is also their order along it. With start
  // 0, end 10 and crossings found at 7 and 3, the pieces become 0, 3, 7, 10 and a pick at 5 gives
  // index 1.
  std::stable_sort(crossings.begin(), crossings.end(), [&start](const Position& x, const Position& y) {
    return (x - start).norm() < (y - start).norm();
  });
  pieces.clear();
  pieces.push_back(start);
  pieces.insert(pieces.end(), crossings.begin(), crossings.end());
  pieces.push_back(end);
  return segmentHolding(pieces, pick);
}

bool perpendicularSnap(const Position& pick, const std::shared_ptr<GraphicsDrawObject>& drawn, double minimumTrail,
                       const FootFinder& findFoot, Position& out) {
  auto shape = std::dynamic_pointer_cast<VectorElement>(drawn);
  if (!shape || !(dynamic_cast<Line*>(shape.get()) || dynamic_cast<Polyline*>(shape.get())) ||
      shape->getPoints().isEmpty())
    return false;
  const bool appending = shape->IsAcceptAppend();
  // The trail ends at the mouse point while points are still being added. A polyline otherwise
  // gives its dragged point and one neighbour, or all its points when none is dragged; a line
  // keeps its key points.
  Positions trail = toVector(shape->getKPoints3D());
  if (appending && shape->getMoveKpoint())
    trail.push_back(shape->getMoveKpoint()->getPoint3d());
  else if (dynamic_cast<Polyline*>(shape.get()))
    trail = toVector(shape->getMove3DKpointSegment());
  const size_t count = trail.size();
  // Lengths are divided by the equivalent scale before comparing: a last segment of 6 at scale 0.5
  // counts as 12. A trail of fewer than two points passes.
  const bool longEnough = count < 2 || (trail[count - 1] - trail[count - 2]).norm() /
                                               VectorMainipulation::m_dEquivalentScale >
                                           minimumTrail;
  Position start;
  const int k = VectorMainipulation::calcPerpendicularStartPoint(trail, pick, start);
  Position foot;
  Vector2Tpl<double> segment(0.0, 0.0);
  if (k < 0 || !findFoot(start, pick, foot, segment) || !longEnough)
    return false;
  const QList<Position> trail2D = appending ? shape->getKPoints2D() : shape->getMove2DKpointSegment();
  Vector2Tpl<double> side(0.0, 0.0);
  // The 3-D trail may be one longer than the window list, because the mouse point was added to it;
  // for that index `side` stays zero.
  if (k < trail2D.size()) {
    const Position footView = VectorMainipulation::pToView2d(foot);
    side = Vector2Tpl<double>(trail2D[k].x - footView.x, trail2D[k].y - footView.y);
  }
  VectorMainipulation::setPerpendicularVector(side, segment);
  // This uses the same scaled distance as the other snaps, widened by 0.02. `out` is written only
  // when the foot is taken.
  if ((foot - pick).norm() / VectorMainipulation::m_dEquivalentScale <
      VectorMainipulation::m_dAdsorptiondistance + 0.02) {
    out = foot;
    return true;
  }
  return false;
}

}  // namespace shapes_detail
}  // namespace GraphicsVector
}  // namespace KT
