// Rounding a double to the nearest float and back, for the toolbox rules
// that work in single precision.
#pragma once

namespace KT {
namespace GraphicsVector {
namespace manipulation_detail {

// The value rounded to the nearest float. The round trip goes through
// memory: GCC 12's vectoriser folds a pair of neighbouring double -> float
// -> double conversions into nothing, which would keep the full precision.
inline double roundToFloat(double value) {
  volatile float rounded = static_cast<float>(value);
  return rounded;
}

}  // namespace manipulation_detail
}  // namespace GraphicsVector
}  // namespace KT
