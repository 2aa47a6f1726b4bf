/*
 * Collects the horizontal elements of an alignment, evaluates position, direction and elevation at
 * a station, and searches for the station nearest a given point. The input methods append to
 * roadCurves in call order, and evaluation takes the first element that holds the station, so
 * elements belong in order along the road. Lengths between stations go through brokenChainSet,
 * because a difference of station values is not a distance where a chain is broken. The foot-point
 * search repeats the horizontal evaluation, moving forward along the tangent each time.
 */
#include "ql_bendcalc_alg/roadCurvesCalculation.h"

#include <cmath>
#include <limits>

#include "RoadElements.h"
#include "StationText.h"
#include "ql_bendcalc_alg/Bearing.h"

using ql::bendcalc::formatStation;
using ql::bendcalc::integrateCurve;
using ql::bendcalc::makeArcElement;
using ql::bendcalc::makeCurveElement;
using ql::bendcalc::makeLineElement;
using ql::bendcalc::stationValue;

namespace {

// Marks a result without any horizontal element. It is only copied, never computed with, so the
// exact comparison in calculateCoordinatesAndBearing is reliable.
constexpr double kNoDirection = -99.0;
// The foot-point search moves forward at most this many times.
constexpr int kMaxApproachSteps = 100000;

struct HorizontalPoint {
  double x = 0.0;
  double y = 0.0;
  double bearing = kNoDirection;
};

}  // namespace

void roadCurvesCalculation::addJDPoint(const JDPoint& point) { jdPoints.push_back(point); }

void roadCurvesCalculation::addBPPoint(const roadVerticalCurvePoint& point) { bpPoints.push_back(point); }

void roadCurvesCalculation::addRoadCurves(const roadCurve& curve) { roadCurves.push_back(curve); }

std::vector<roadCurve> roadCurvesCalculation::getRoadCruves() const { return roadCurves; }

// Elements already added keep the lengths and end stations worked out with the earlier chains,
// while later evaluations measure with the new ones. Set the chains before calling input methods
// that depend on them.
void roadCurvesCalculation::setBrokenChainSet(const BrokenChainSet& chains) {
  brokenChainSet.setChains(chains.getChains());
}

std::string roadCurvesCalculation::calculateDKfromLength(const std::string& from, double length) const {
  return brokenChainSet.calculateDKfromLength(from, length);
}

double roadCurvesCalculation::calculateDKfromLength(double from, double length) const {
  return brokenChainSet.calculateDKfromLength(from, length);
}

double roadCurvesCalculation::calculateLengthBetween2DKs(const std::string& from, const std::string& to) const {
  return brokenChainSet.calculateLengthBetween2DKs(from, to);
}

double roadCurvesCalculation::calculateLengthBetween2DKs(double from, double to) const {
  return brokenChainSet.calculateLengthBetween2DKs(from, to);
}

void roadCurvesCalculation::inputLine(double startDK, double endDK, double startX, double startY,
                                      double bearing) {
  roadCurve c;
  c.startDK = startDK;
  c.endDK = endDK;
  // The end point below follows from this chain-aware length, not from endDK - startDK.
  c.length = calculateLengthBetween2DKs(startDK, endDK);
  c.startX = startX;
  c.startY = startY;
  c.endX = startX + c.length * std::cos(bearing);
  c.endY = startY + c.length * std::sin(bearing);
  c.startBearing = c.endBearing = bearing;
  c.curveType = 0;
  c.integrationStep = ql::bendcalc::kIntegrationStep;
  roadCurves.push_back(c);
}

void roadCurvesCalculation::inputLineCoor(double startDK, double x1, double y1, double x2, double y2) {
  // The end station is found through the chains, so it may differ from startDK plus the distance.
  const double endDK = calculateDKfromLength(startDK, std::hypot(x2 - x1, y2 - y1));
  roadCurves.push_back(makeLineElement(startDK, endDK, x1, y1, x2, y2));
}

// endDK serves only to measure the length. makeCurveElement stores startDK plus that length as the
// end station, which can differ from endDK when a broken chain lies between.
void roadCurvesCalculation::inputCurve(double startDK, double endDK, double startX, double startY,
                                       double radius, int turn, double startBearing) {
  roadCurves.push_back(makeCurveElement(startDK, calculateLengthBetween2DKs(startDK, endDK), startX, startY,
                                        startBearing, radius, radius, turn));
}

// The infinite start radius makes the curvature grow from 0 to 1 / radius and gives curve type 2.
void roadCurvesCalculation::inputInTransitionCurve(double startDK, double endDK, double startX, double startY,
                                                   double radius, int turn, double startBearing) {
  roadCurves.push_back(makeCurveElement(startDK, calculateLengthBetween2DKs(startDK, endDK), startX, startY,
                                        startBearing, ql::bendcalc::kInfiniteRadius, radius, turn));
}

// The mirror case: the curvature falls from 1 / radius to 0, which gives curve type 3.
void roadCurvesCalculation::inputOutTransitionCurve(double startDK, double endDK, double startX, double startY,
                                                    double radius, int turn, double startBearing) {
  roadCurves.push_back(makeCurveElement(startDK, calculateLengthBetween2DKs(startDK, endDK), startX, startY,
                                        startBearing, radius, ql::bendcalc::kInfiniteRadius, turn));
}

// The radii decide the curve type: two different finite ones give 4, equal finite ones 1, and an
// infinite one a transition with a straight end.
void roadCurvesCalculation::inputIncompleteTransitionCurve(double startDK, double endDK, double startX,
                                                           double startY, double startRadius, double endRadius,
                                                           int turn, double startBearing) {
  roadCurves.push_back(makeCurveElement(startDK, calculateLengthBetween2DKs(startDK, endDK), startX, startY,
                                        startBearing, startRadius, endRadius, turn));
}

void roadCurvesCalculation::inputCurveCoor(double startDK, double x1, double y1, double x2, double y2,
                                           double radius, int turn) {
  // The end station is startDK plus the arc's own length; the chains are not consulted.
  roadCurves.push_back(makeArcElement(startDK, x1, y1, x2, y2, radius, turn));
}

namespace {

// The horizontal part of the evaluation: the first element holding the
// station's value, the length into it measured with the station's marker (so
// a second-pass station runs on along that element's geometry), or the last
// element's end when no element holds it.
HorizontalPoint evaluateHorizontal(const roadCurvesCalculation& road, const std::string& dk) {
  HorizontalPoint p;
  if (road.roadCurves.empty()) return p;
  const double v = stationValue(dk);
  for (const roadCurve& c : road.roadCurves) {
    // Both ends count as inside, so at a shared station the earlier element wins: 100 between a
    // straight 0 to 100 and an arc from 100 is evaluated on the straight.
    if (!(c.startDK <= v && v <= c.endDK)) continue;
    // dk is passed on as text because its number alone would lose the second-pass mark.
    const double s = road.calculateLengthBetween2DKs(formatStation(c.startDK), dk);
    if (c.curveType != 0) {
      const auto end = integrateCurve(c, s, c.startCurvature, c.endCurvature, c.length, c.integrationStep);
      return {end.x, end.y, end.bearing};
    }
    return {c.startX + s * std::cos(c.startBearing), c.startY + s * std::sin(c.startBearing), c.startBearing};
  }
  // This also answers for stations before the first element or in a gap between elements, not just
  // beyond the end.
  const roadCurve& last = road.roadCurves.back();
  return {last.endX, last.endY, last.endBearing};
}

}  // namespace

// x and y are written only if there is a horizontal element, and elevation only if a vertical
// element holds the station. Otherwise they keep the caller's values, so set them beforehand. The
// return value is the bearing in radians, or kNoDirection.
double roadCurvesCalculation::calculateCoordinatesAndBearing(const std::string& dk, double& x, double& y,
                                                             double& elevation) const {
  const HorizontalPoint p = evaluateHorizontal(*this, dk);
  if (p.bearing != kNoDirection) {
    x = p.x;
    y = p.y;
  }
  const double v = stationValue(dk);
  for (const roadVerticalCurve& vc : verticalCurves) {
    if (!(stationValue(vc.startDK) <= v && v <= stationValue(vc.endDK))) continue;
    const double c = calculateLengthBetween2DKs(vc.startDK, dk);
    double z = vc.startElevation + vc.grade * c;
    // Type 5 departs from the grade line with the distance from its start, type 6 with the
    // distance left to its end, where the correction vanishes. With radius 2000 and sign -1, a
    // point 20 m into type 5 lies 20 * 20 / 4000 = 0.1 below the grade line.
    if (vc.curveType == 5)
      z += vc.curveSign * c * c / (2 * vc.radius);
    else if (vc.curveType == 6)
      z += vc.curveSign * (vc.length - c) * (vc.length - c) / (2 * vc.radius);
    elevation = z;
    break;
  }
  return p.bearing;
}

// Walks from dk towards the foot of the perpendicular from (x, y) and returns the signed offset
// there, positive on the side where bearings grow. On a straight along +x from 0, the point (40,
// 5) gives along 40, then station 40 with along 0 and offset 5. Without elements foundDK stays
// untouched.
double roadCurvesCalculation::vdApproachMethod(const std::string& dk, double x, double y,
                                               std::string& foundDK) const {
  if (roadCurves.empty()) return kNoDirection;
  const double tolerance = static_cast<double>(approachTolerance);
  const double lastEnd = roadCurves.back().endDK;
  // Offset of the point from the alignment at a station, and how far along
  // the direction there its foot lies.
  const auto measure = [&](const std::string& station, double& along) {
    const HorizontalPoint p = evaluateHorizontal(*this, station);
    const double d = std::hypot(x - p.x, y - p.y);
    const double beta = calculateBearingRad(p.x, p.y, x, y) - p.bearing;
    along = d * std::cos(beta);
    return d * std::sin(beta);
  };
  std::string station = dk;
  for (int step = 0;; ++step) {
    double along = 0.0;
    const double offset = measure(station, along);
    // The walk only goes forward. A foot behind the current station ends it there, so dk must lie
    // before the foot sought; a point behind dk gives dk itself.
    if (tolerance > std::fabs(along) || along < 0) {
      foundDK = station;
      return offset;
    }
    const std::string next = calculateDKfromLength(station, along);
    // Beyond the last element the evaluation keeps giving its end point, so
    // the walk would never end there: it stops at the last end station.
    if (stationValue(next) > lastEnd || step + 1 >= kMaxApproachSteps) {
      // Reaching the step limit ends here too, with the last end station rather than the station
      // reached. foundDK is set first because measure evaluates at it.
      foundDK = formatStation(lastEnd);
      return measure(foundDK, along);
    }
    station = next;
  }
}

// Takes y before x, whereas vdApproachMethod takes x first. The search starts at the first
// element's start, so a point behind that gets the start station; "-1" means there are no
// elements.
std::string roadCurvesCalculation::calculateDKfromCoordinates(double y, double x) const {
  if (roadCurves.empty()) return "-1";
  std::string found;
  vdApproachMethod(formatStation(roadCurves.front().startDK), x, y, found);
  return found;
}
