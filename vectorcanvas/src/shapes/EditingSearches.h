// The editing searches that Line and Polyline share: where a ray from an
// end first meets another shape, where a chain crosses the other shapes,
// and the foot of a perpendicular from the shape being drawn.
#pragma once

#include "vectorcanvas/VectorElement.h"

#include "Vector2Tpl.h"
#include "Vector3Tpl.h"

#include <functional>
#include <memory>
#include <vector>

namespace KT {
namespace GraphicsVector {
namespace shapes_detail {

using Position = Vector3Tpl<double>;
using Positions = std::vector<Position>;
using Candidates = std::vector<std::shared_ptr<VectorElement>>;

// What a search over the candidates ended with.
enum class SearchResult { Found,
                          NothingFound,
                          Failed };

// The nearest hit, farther than 0.01 from `origin`, of the ray from
// `origin` along `direction` with the candidates (null ones and those equal
// to `self` passed over). With `ontoCircles` the hits on circles are moved
// onto the circle in the drawing's plane. Failed when a candidate threw (it
// is logged after the loop).
SearchResult extendTarget(const VectorElement& self, const Position& origin, const Position& direction,
                          const Candidates& candidates, bool ontoCircles, Position& hit);

// The crossings with every candidate (null ones and those equal to `self`
// passed over) as `intersect(points, type, enclosed, found)` gives them for
// the candidate's key points, type and enclosed flag, gathered over the
// OpenMP threads in no particular order. Failed when a candidate threw (it
// is logged once after the loop).
using CrossingFinder = std::function<void(const Positions& points, int type, bool enclosed, Positions& found)>;
SearchResult gatherCrossings(const VectorElement& self, const Candidates& candidates, const CrossingFinder& intersect,
                             Positions& crossings);
// The crossings of the chain (with its closing segment when enclosed) with
// the candidates, in no particular order. Failed when a candidate threw.
SearchResult trimCrossings(const VectorElement& self, const Positions& chain, bool enclosed,
                           const Candidates& candidates, Positions& crossings);

// The index of the first segment of `chain` (point i to point i + 1) that
// holds `pick` within the toolbox's on-segment tolerance; -1 for none.
int segmentHolding(const Positions& chain, const Position& pick);
// The segment from `start` to `end` cut where it crosses the candidates (as
// trimCrossings gives them, with `enclosed`): `crossings` sorted by their
// distance from `start` (equal ones in the order found) and `pieces` the
// points start, crossings, end. Gives the index of the piece (pieces[k] to
// pieces[k + 1]) that holds `pick`, or -1 when none does or a candidate threw.
int pieceAtPick(const VectorElement& self, const Position& start, const Position& end, bool enclosed,
                const Candidates& candidates, const Position& pick, Positions& crossings, Positions& pieces);
// The foot finder of a shape: the foot of `start` on the shape near `pick`,
// and the window direction of the segment that carries it.
using FootFinder = std::function<bool(const Position& start, const Position& pick, Position& foot,
                                      Vector2Tpl<double>& segmentDirection)>;

// The perpendicular snap from the drawing object `drawn` with the minimum
// trailing length: true with the foot in `out` when it is taken.
bool perpendicularSnap(const Position& pick, const std::shared_ptr<GraphicsDrawObject>& drawn, double minimumTrail,
                       const FootFinder& findFoot, Position& out);

// The positions as the toolbox takes them.
Positions toVector(const QList<Position>& list);

}  // namespace shapes_detail
}  // namespace GraphicsVector
}  // namespace KT
