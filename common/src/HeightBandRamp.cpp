/*
 * Derives the edges of a height colour ramp and colours a height by the band it falls in. The
 * limits are computed from the height range first, then passed to height_band_palette for each
 * height to be coloured.
 */
#include "common/HeightBandRamp.h"

namespace ql::common {

HeightBandLimits height_band_limits(float lo, float hi, double band1_fraction, double band2_fraction,
                                    double split_fraction) {
  // The subtraction is done in float and its result widened; the products and sums below are in
  // double.
  const double range = static_cast<double>(hi - lo);
  HeightBandLimits limits;
  limits.lo = lo;
  limits.hi = hi;
  limits.band1_top = static_cast<float>(static_cast<double>(lo) + band1_fraction * range);
  limits.band2_top = static_cast<float>(static_cast<double>(lo) + band2_fraction * range);
  // The split is measured down from hi: for 0 to 10 with fractions 0.2, 0.24 and 0.1 the edges are
  // 2, 2.4 and 9.
  limits.split = static_cast<float>(static_cast<double>(hi) - split_fraction * range);
  return limits;
}

void height_band_palette(const HeightBandLimits& limits, float z, std::uint8_t& r, std::uint8_t& g,
                         std::uint8_t& b) {
  // h and the products are single precision and truncated toward zero, as in
  // the files the ramp has always produced (values at a band edge depend on it).
  const float lo = limits.lo;
  const float hi = limits.hi;
  const float l1 = limits.band1_top;
  const float l2 = limits.band2_top;
  if (z >= lo && z < l1) {
    const float h = (z - lo) / (l1 - lo);
    r = static_cast<std::uint8_t>(176 - static_cast<int>(49.0f * h));
    g = static_cast<std::uint8_t>(23 + static_cast<int>(233.0f * h));
    b = static_cast<std::uint8_t>(31 - static_cast<int>(31.0f * h));
  }
  if (z >= l1 && z < l2) {
    const float h = (z - l1) / (l2 - l1);
    r = static_cast<std::uint8_t>(127 - static_cast<int>(128.0f * h));
    g = 255;
    b = 0;
  }
  if (z >= l2 && z < hi) {
    const float h = (z - l2) / (hi - l2);
    // h runs from l2 to hi on both sides of the split, so the colour jumps there. With l2 = 2.4,
    // hi = 10 and split = 9, h is about 0.868 and red starts at 221.
    if (z < limits.split) {
      r = 0;
      g = static_cast<std::uint8_t>(255 - static_cast<int>(255.0f * h));
      b = static_cast<std::uint8_t>(static_cast<int>(255.0f * h));
    } else {
      r = static_cast<std::uint8_t>(static_cast<int>(255.0f * h));
      g = 0;
      b = 255;
    }
  }
}

}  // namespace ql::common
