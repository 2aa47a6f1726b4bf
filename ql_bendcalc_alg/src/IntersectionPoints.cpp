// The horizontal alignment from intersection points: at each vertex a
// circular arc between two clothoid transitions of possibly unequal length,
// with the tangent lengths of route surveying.
#include <cmath>
#include <limits>

#include "RoadElements.h"
#include "ql_bendcalc_alg/Bearing.h"
#include "ql_bendcalc_alg/roadCurvesCalculation.h"

using ql::bendcalc::makeCurveElement;

namespace {

constexpr std::int32_t kEndPoint = 2;

// Shift of the arc and tangent offset of a transition of length ls into
// radius r (the series of route surveying).
double shiftOf(double ls, double r) { return ls * ls / (24 * r) - std::pow(ls, 4) / (2688 * std::pow(r, 3)); }
double offsetOf(double ls, double r) { return ls / 2 - std::pow(ls, 3) / (240 * r * r); }

}  // namespace

namespace ql::bendcalc {

// A straight of `length` from (x, y) along `bearing`, its end station through
// the chain arithmetic.
roadCurve straightAlong(const roadCurvesCalculation& road, double startDK, double x, double y, double bearing,
                        double length) {
  roadCurve c;
  c.startDK = startDK;
  c.endDK = road.calculateDKfromLength(startDK, length);
  c.startX = x;
  c.startY = y;
  c.length = length;
  c.endX = x + length * std::cos(bearing);
  c.endY = y + length * std::sin(bearing);
  c.startBearing = c.endBearing = bearing;
  c.curveType = 0;
  c.integrationStep = kIntegrationStep;
  return c;
}

}  // namespace ql::bendcalc

int roadCurvesCalculation::convertJDPointsToRoadCurves(double& inBearing, double& outBearing, double& T1,
                                                       double& T2, double& Lc, double& deflection, int& turn) {
  if (jdPoints.size() < 3 || jdPoints.front().pointType != 0) return -1;
  const size_t first = roadCurves.empty() ? 0 : jdPoints.size() - 3;
  const JDPoint& j0 = jdPoints[first];
  const JDPoint& j1 = jdPoints[first + 1];
  const JDPoint& j2 = jdPoints[first + 2];
  const double r = j1.radius;
  const double ls1 = j1.inTransitionLength;
  const double ls2 = j1.outTransitionLength;

  inBearing = calculateBearing(j0.x, j0.y, j1.x, j1.y);
  outBearing = calculateBearing(j1.x, j1.y, j2.x, j2.y);
  deflection = outBearing - inBearing;
  if (deflection > 180) deflection -= 360;
  if (deflection <= -180) deflection += 360;
  turn = deflection < 0 ? -1 : 1;
  const double alpha = std::fabs(deflection) * M_PI / 180;
  const double p1 = shiftOf(ls1, r);
  const double p2 = shiftOf(ls2, r);
  const double q1 = offsetOf(ls1, r);
  const double q2 = offsetOf(ls2, r);
  T1 = (p2 - p1) / std::sin(alpha) + (r + p1) * std::tan(alpha / 2) + q1;
  T2 = (p1 - p2) / std::sin(alpha) + (r + p2) * std::tan(alpha / 2) + q2;
  Lc = r * (alpha - ls1 / (2 * r) - ls2 / (2 * r));

  if (roadCurves.empty()) {
    const double length = std::hypot(j1.x - j0.x, j1.y - j0.y) - T1;
    roadCurves.push_back(
        ql::bendcalc::straightAlong(*this, j0.dk, j0.x, j0.y, inBearing * M_PI / 180, length));
  } else {
    const roadCurve last = roadCurves.back();
    const double a = std::hypot(j1.x - last.endX, j1.y - last.endY);
    if (a - T1 > 0)
      roadCurves.push_back(
          ql::bendcalc::straightAlong(*this, last.endDK, last.endX, last.endY, last.endBearing, a - T1));
  }
  // Each piece of the curve group starts where the element before it ends.
  const auto appendCurve = [&](double length, double r1, double r2) {
    const roadCurve last = roadCurves.back();
    roadCurves.push_back(
        makeCurveElement(last.endDK, length, last.endX, last.endY, last.endBearing, r1, r2, turn));
  };
  if (ls1 > 0) appendCurve(ls1, ql::bendcalc::kInfiniteRadius, r);
  if (Lc > 0) appendCurve(Lc, r, r);
  if (ls2 > 0) appendCurve(ls2, r, ql::bendcalc::kInfiniteRadius);
  if (j2.pointType == kEndPoint) {
    const roadCurve last = roadCurves.back();
    const double length = std::hypot(j2.x - j1.x, j2.y - j1.y) - T2;
    roadCurves.push_back(
        ql::bendcalc::straightAlong(*this, last.endDK, last.endX, last.endY, last.endBearing, length));
  }
  return 0;
}
