// The coordinate record and the reference ellipsoids of the survey
// coordinate conversions (CustomTrans).
#pragma once

#include <cstdint>

namespace coord {

// One point. Its meaning depends on the conversion:
//   geodetic:      x = longitude (degrees), y = latitude (degrees), z = ellipsoidal height (m)
//   earth-centred: x, y, z = X, Y, Z (m)
//   plane:         x = easting (m), y = northing (m), z = height (m), carried unchanged
struct Point {
  double x = 0;
  double y = 0;
  double z = 0;
};

// A reference ellipsoid; the value is the row of the library's ellipsoid
// table, so only 0 to 7 name one.
enum GEODETIC_COORD_SYSTEM : std::int32_t {
  XIAN80 = 0,
  WGS84 = 1,
  CGCS2000 = 2,
  BJ54 = 3,
  GRS80 = 4,
  BESSEL = 5,
  KRASS = 6,
  INTL = 7
};

}  // namespace coord
