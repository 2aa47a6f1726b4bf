#pragma once
// Geodetic to earth-centred coordinates on the WGS-84 ellipsoid.
#include <array>

namespace gnss_jsonmaker {

// Degrees per radian as the generator divides the latitude and longitude
// arguments by it.
inline constexpr double kDegreesPerRadian = 57.29577951308232;

// llh = latitude (rad), longitude (rad), ellipsoidal height (m) -> X, Y, Z (m).
std::array<double, 3> llh_to_xyz(const std::array<double, 3>& llh);

}  // namespace gnss_jsonmaker
