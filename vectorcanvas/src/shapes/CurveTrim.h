// The trims of the arc and the three circles: where the other shapes of the
// drawing cross the curve, and the cutting of the picked piece out of it.
#pragma once

#include "EditingSearches.h"

#include "vectorcanvas/VectorElement.h"

namespace KT {
namespace GraphicsVector {
namespace shapes_detail {

// The crossings of the curve `self` (an arc or a circle, by its type and
// key points) with the other shapes of its drawing, in no particular order.
// Failed (logged after the loop) when a candidate threw.
SearchResult curveCrossings(VectorElement& self, Positions& crossings);

// The arc's trim: mode 1 sets the piece to remove as the auxiliary points,
// mode 0 puts the arcs that remain into the adapter's cache. 0 when done or
// when there is nothing to trim, -1 when refused.
int trimArc(VectorElement& arc, const Position& pick, int mode);

// The same for a circle of type Round2, Round3 or RoundR: what remains is
// one arc.
int trimCircle(VectorElement& circle, const Position& pick, int mode);

}  // namespace shapes_detail
}  // namespace GraphicsVector
}  // namespace KT
