// The vertical alignment from grade-change points: grade lines and symmetric
// parabolic vertical curves, each curve stored as two halves referred to the
// grade line on its own side of the vertex.
#include <cmath>

#include "ql_bendcalc_alg/roadCurvesCalculation.h"

namespace {

roadVerticalCurve makeGradeLine(const std::string& startDK, const std::string& endDK, double startElevation,
                                double grade, double length) {
  roadVerticalCurve v;
  v.startDK = startDK;
  v.endDK = endDK;
  v.startElevation = startElevation;
  v.endElevation = startElevation + grade * length;
  v.length = length;
  v.grade = grade;
  return v;
}

roadVerticalCurve makeVerticalCurveHalf(const std::string& startDK, const std::string& endDK,
                                        double startElevation, double grade, double length, double radius,
                                        int sign, int kind) {
  roadVerticalCurve v = makeGradeLine(startDK, endDK, startElevation, grade, length);
  v.radius = radius;
  v.curveType = kind;
  v.curveSign = sign;
  return v;
}

}  // namespace

int roadCurvesCalculation::convertBPPointsToVerticalCurves(double& i1, double& i2, double& T, double& E) {
  if (bpPoints.empty() || bpPoints.front().pointType != 0) return -1;
  const bool firstConversion = verticalCurves.empty();
  // A first conversion needs exactly three points: with more there is no
  // element to continue from, so nothing is laid out.
  if (firstConversion ? bpPoints.size() != 3 : bpPoints.size() < 4) return 0;
  const size_t first = bpPoints.size() - 3;
  const roadVerticalCurvePoint& g0 = bpPoints[first];
  const roadVerticalCurvePoint& g1 = bpPoints[first + 1];
  const roadVerticalCurvePoint& g2 = bpPoints[first + 2];

  const double l1 = calculateLengthBetween2DKs(g0.dk, g1.dk);
  const double l2 = calculateLengthBetween2DKs(g1.dk, g2.dk);
  i1 = (g1.elevation - g0.elevation) / l1;
  i2 = (g2.elevation - g1.elevation) / l2;
  const int sign = i2 - i1 < 0 ? -1 : 1;
  const double r = g1.radius;
  const double w = std::fabs(i2 - i1) * r;
  T = w / 2;
  // No curve (equal grades or no radius) has no external ordinate.
  E = T != 0 ? T * T / (2 * r) : 0.0;

  std::string s = firstConversion ? g0.dk : verticalCurves.back().endDK;
  double z = firstConversion ? g0.elevation : verticalCurves.back().endElevation;
  const double lead = (firstConversion ? l1 : calculateLengthBetween2DKs(s, g1.dk)) - T;
  if (lead > 0) {
    verticalCurves.push_back(makeGradeLine(s, calculateDKfromLength(s, lead), z, i1, lead));
    s = verticalCurves.back().endDK;
    z = verticalCurves.back().endElevation;
  }
  if (w > 0) {
    verticalCurves.push_back(makeVerticalCurveHalf(s, calculateDKfromLength(s, T), z, i1, T, r, sign, 5));
    s = verticalCurves.back().endDK;
    const double vertex = verticalCurves.back().endElevation;
    verticalCurves.push_back(makeVerticalCurveHalf(s, calculateDKfromLength(s, T), vertex, i2, T, r, sign, 6));
    s = verticalCurves.back().endDK;
    z = verticalCurves.back().endElevation;
  }
  if (g2.pointType == 0) {
    // Measured from the running station, already T past the vertex, so the
    // line stops T short of the last point, where a later curve begins.
    const double trail = calculateLengthBetween2DKs(s, g2.dk) - T;
    if (trail > 0) verticalCurves.push_back(makeGradeLine(s, calculateDKfromLength(s, trail), z, i2, trail));
  }
  return 0;
}
