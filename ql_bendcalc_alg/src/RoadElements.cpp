/*
 * Fills roadCurve records for straights, arcs and transitions, and integrates the curved ones step
 * by step. Straights and arcs through two points come from plane geometry, while makeCurveElement
 * gets its end point from integrateCurve. Directions are radians from the x axis towards y, so
 * turn 1 makes a bearing grow and -1 makes it shrink.
 */
#include "RoadElements.h"

#include <cmath>
#include <limits>

#include "ql_bendcalc_alg/Bearing.h"

namespace ql::bendcalc {

namespace {

constexpr double kTwoPi = 2 * M_PI;

double curvatureOf(double radius) { return std::isinf(radius) ? 0.0 : 1.0 / radius; }

}  // namespace

double normalizeBearing(double bearing) {
  // fmod keeps the sign of its argument and leaves less than one full turn, so a single addition
  // is enough: -π/2 becomes 3π/2.
  bearing = std::fmod(bearing, kTwoPi);
  if (bearing < 0) bearing += kTwoPi;
  // A tiny negative angle plus 2π rounds to 2π itself, which is the zero
  // direction.
  return bearing >= kTwoPi ? 0.0 : bearing;
}

CurvePoint integrateCurve(const roadCurve& element, double sEnd, double k1, double k2, double lFull, double h) {
  CurvePoint p{element.startX, element.startY, element.startBearing};
  const double turn = element.turnDirection;
  // An element of no length has no curvature change to spread over it.
  const double change = lFull != 0.0 ? (k2 - k1) / lFull : 0.0;
  // h must be positive, or s never gets past sEnd. The cost grows with length: 20 m at a step of
  // 0.0001 takes about 200,000 steps.
  for (double s = 0.0; s <= sEnd; s += h) {
    p.bearing += (k1 + change * s) * h * turn;
    p.x += h * std::cos(p.bearing);
    p.y += h * std::sin(p.bearing);
  }
  return p;
}

roadCurve makeLineElement(double startDK, double endDK, double x1, double y1, double x2, double y2) {
  roadCurve c;
  c.startDK = startDK;
  c.endDK = endDK;
  c.startX = x1;
  c.startY = y1;
  c.endX = x2;
  c.endY = y2;
  // The length is the plain distance between the points and may differ from endDK - startDK when
  // the caller's end station accounts for a broken chain.
  c.length = std::hypot(x2 - x1, y2 - y1);
  c.startBearing = c.endBearing = calculateBearingRad(x1, y1, x2, y2);
  c.curveType = 0;
  c.integrationStep = kIntegrationStep;
  return c;
}

roadCurve makeArcElement(double startDK, double x1, double y1, double x2, double y2, double r, int turn) {
  const double chord = std::hypot(x2 - x1, y2 - y1);
  // Not a number when the radius is shorter than half the chord.
  const double m = std::sqrt(r * r - (chord / 2) * (chord / 2));
  const double phi = std::atan2(y2 - y1, x2 - x1);
  // The centre lies m from the chord's midpoint, to the left of the chord for turn 1 and to the
  // right otherwise. From (0, 0) to (10, 10) with r 10 and turn 1, m is 7.07 and psi 135°, which
  // puts the centre at (0, 10).
  const double psi = turn == 1 ? phi + M_PI / 2 : phi - M_PI / 2;
  const double cx = (x1 + x2) / 2 + m * std::cos(psi);
  const double cy = (y1 + y2) / 2 + m * std::sin(psi);
  const double a1 = std::atan2(y1 - cy, x1 - cx);
  const double a2 = std::atan2(y2 - cy, x2 - cx);

  roadCurve c;
  double sweep = 0.0;
  if (turn == 1) {
    c.startBearing = normalizeBearing(a1 + M_PI / 2);
    c.endBearing = normalizeBearing(a2 + M_PI / 2);
    sweep = c.endBearing - c.startBearing;
  } else {
    c.startBearing = normalizeBearing(a1 - M_PI / 2);
    c.endBearing = normalizeBearing(a2 - M_PI / 2);
    sweep = c.startBearing - c.endBearing;
  }
  // An arc whose tangent passes the zero direction keeps its true sweep.
  if (sweep < 0) sweep += kTwoPi;
  c.length = sweep * r;
  c.startDK = startDK;
  c.endDK = startDK + c.length;
  c.startX = x1;
  c.startY = y1;
  c.endX = x2;
  c.endY = y2;
  c.startRadius = c.endRadius = r;
  c.startCurvature = c.endCurvature = 1.0 / r;
  c.curveType = 1;
  c.turnDirection = turn;
  c.integrationStep = kIntegrationStep;
  return c;
}

roadCurve makeCurveElement(double startDK, double l, double startX, double startY, double startBearing,
                           double r1, double r2, int turn) {
  roadCurve c;
  // The order matters: an infinite r1 is tested first, so two infinite radii give type 2 and never
  // reach the equality test.
  if (std::isinf(r1))
    c.curveType = 2;
  else if (std::isinf(r2))
    c.curveType = 3;
  else if (r1 == r2)
    c.curveType = 1;
  else
    c.curveType = 4;
  c.startDK = startDK;
  c.endDK = startDK + l;
  c.length = l;
  c.startX = startX;
  c.startY = startY;
  c.startBearing = startBearing;
  c.startRadius = r1;
  c.endRadius = r2;
  c.startCurvature = curvatureOf(r1);
  c.endCurvature = curvatureOf(r2);
  c.turnDirection = turn;
  c.integrationStep = kIntegrationStep;
  // integrateCurve reads the start point, start bearing and turn from c, so these must be set
  // before this call.
  const CurvePoint end = integrateCurve(c, l, c.startCurvature, c.endCurvature, l, kIntegrationStep);
  c.endX = end.x;
  c.endY = end.y;
  c.endBearing = end.bearing;
  return c;
}

}  // namespace ql::bendcalc
