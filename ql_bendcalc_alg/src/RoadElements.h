// Builders of single horizontal elements and the fixed-step integration that
// evaluates every curved element.
#pragma once

#include <limits>

#include "ql_bendcalc_alg/RoadRecords.h"

namespace ql::bendcalc {

// The step of the numeric integration along designed elements.
constexpr double kIntegrationStep = 0.0001;
// The radius of a transition's straight end.
constexpr double kInfiniteRadius = std::numeric_limits<double>::infinity();

struct CurvePoint {
  double x = 0.0;
  double y = 0.0;
  double bearing = 0.0;  // not brought back into [0, 2π)
};

// Walks the element from its start by steps of h while s <= sEnd, the
// curvature varying linearly from k1 to k2 over lFull: each step first turns
// the direction by the curvature at the step's start, then moves h along it.
// The last step may pass sEnd; a negative sEnd leaves the start.
CurvePoint integrateCurve(const roadCurve& element, double sEnd, double k1, double k2, double lFull, double h);

// A straight between two points.
roadCurve makeLineElement(double startDK, double endDK, double x1, double y1, double x2, double y2);
// The shorter arc of radius r from (x1, y1) to (x2, y2) turning by `turn`.
roadCurve makeArcElement(double startDK, double x1, double y1, double x2, double y2, double r, int turn);
// An arc or transition of length l from a start point and direction; an
// infinite radius is a straight end.
roadCurve makeCurveElement(double startDK, double l, double startX, double startY, double startBearing,
                           double r1, double r2, int turn);

// Brings a direction into [0, 2π).
double normalizeBearing(double bearing);

}  // namespace ql::bendcalc
