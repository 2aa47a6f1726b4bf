#include "ql_bendcalc_alg/Bearing.h"

#include <cmath>

double calculateBearingRad(double x1, double y1, double x2, double y2) {
  double angle = std::atan2(y2 - y1, x2 - x1);
  if (angle < 0) angle += 2 * M_PI;
  // A tiny negative angle plus 2π rounds to 2π itself: the zero direction.
  return angle >= 2 * M_PI ? 0.0 : angle;
}

double calculateBearing(double x1, double y1, double x2, double y2) {
  return calculateBearingRad(x1, y1, x2, y2) * 180.0 / M_PI;
}
