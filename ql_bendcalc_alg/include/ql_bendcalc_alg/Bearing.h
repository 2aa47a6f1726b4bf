// Directions of the vector from (x1, y1) to (x2, y2), measured from +x
// towards +y (the azimuth when x is north and y is east).
#pragma once

#include "ql_bendcalc_alg_export.h"

// Degrees in [0, 360); two equal points give 0.
QL_BENDCALC_ALG_EXPORT double calculateBearing(double x1, double y1, double x2, double y2);
// Radians in [0, 2π).
QL_BENDCALC_ALG_EXPORT double calculateBearingRad(double x1, double y1, double x2, double y2);
