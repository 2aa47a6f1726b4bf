/*
 * Converts geodetic coordinates to earth-centred ones in closed form.
 */
#include "LlhToXyz.h"

#include <cmath>

namespace gnss_jsonmaker {

std::array<double, 3> llh_to_xyz(const std::array<double, 3>& llh) {
  constexpr double a = 6378137.0;
  constexpr double e2 = 0.0066943799901413165;
  const double sin_lat = std::sin(llh[0]);
  // At latitude 0 this equals a, so zero input gives X = 6378137, Y = 0, Z = 0.
  const double n = a / std::sqrt(1.0 - e2 * sin_lat * sin_lat);
  const double h = llh[2];
  return {(n + h) * std::cos(llh[0]) * std::cos(llh[1]), (n + h) * std::cos(llh[0]) * std::sin(llh[1]),
          (n * (1.0 - e2) + h) * sin_lat};
}

}  // namespace gnss_jsonmaker
