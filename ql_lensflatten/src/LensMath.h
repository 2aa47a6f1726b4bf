// Numeric conventions shared by the circle detection and the unfoldings.
#pragma once

#include <climits>
#include <cmath>

namespace lensflatten {

// pi, pi / 2 and 2 pi as the unfoldings have always used them; the mappings
// and their angular grids depend on these exact values.
constexpr double kPi = 3.1415926;
constexpr double kHalfPi = 1.5707963;
constexpr double kTwoPi = 6.2831852;

// Truncation toward zero. A value outside the int range, infinite or NaN (a
// zero field angle or radius divides by zero) gives INT_MIN, which every
// pixel-range check rejects, instead of an undefined conversion.
inline int truncToInt(double v) {
  if (!(v > -2147483648.0 && v < 2147483648.0)) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace lensflatten
