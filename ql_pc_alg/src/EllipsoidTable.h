// The reference ellipsoids, one row per coord::GEODETIC_COORD_SYSTEM value.
// Each flattening is the double quotient of the inverse flattening written
// here (1 / 298.2572236 for WGS84, not the full 1 / 298.257223563): the
// conversions' figures depend on exactly these numbers. The name is
// descriptive only.
#pragma once

#include "ql_pc_alg/coord.h"

namespace ql_pc_alg_detail {

struct Ellipsoid {
  const char* name;
  double a;  // semi-major axis, m
  double b;  // semi-minor axis, m
  double f;  // flattening
};

constexpr double kBesselA = 6377397.155;
constexpr double kBesselF = 1 / 299.1528;

constexpr Ellipsoid kEllipsoids[] = {
    {"XIAN80", 6378140.0, 6356755.2882, 1 / 298.257},
    {"WGS84", 6378137.0, 6356752.314, 1 / 298.2572236},
    {"CGCS2000", 6378137.0, 6356752.31414, 1 / 298.2572221},
    {"BJ54", 6378245.0, 6356863.0187, 1 / 298.3},
    {"GRS80", 6378137.0, 6356752.31414, 1 / 298.2572221},
    {"BESSEL", kBesselA, kBesselA*(1 - kBesselF), kBesselF},
    {"Krass", 6378245.0, 6356863.0187, 1 / 298.3},
    {"Intl", 6378388.0, 6356911.9461279, 1 / 297.0},
};

constexpr int kEllipsoidCount = static_cast<int>(sizeof kEllipsoids / sizeof kEllipsoids[0]);

// The row of a coordinate-system value, or null for a value outside the table.
inline const Ellipsoid* ellipsoidOf(coord::GEODETIC_COORD_SYSTEM system) {
  const int row = static_cast<int>(system);
  return (row >= 0 && row < kEllipsoidCount) ? &kEllipsoids[row] : nullptr;
}

}  // namespace ql_pc_alg_detail
