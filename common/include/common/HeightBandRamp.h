#pragma once
// The fixed five-band height colour ramp shared by both SLAM libraries' LAS
// outputs and the live view: dark crimson at the bottom, through yellow-green
// to green, then green to blue, and blue to magenta above the split.
#include <cstdint>

namespace ql::common {

// Heights in metres, all single precision. Band 1 is [lo, band1_top), band 2
// [band1_top, band2_top), band 3 [band2_top, hi) split at `split`.
struct HeightBandLimits {
  float lo = 0.0f;
  float hi = 0.0f;
  float band1_top = 0.0f;
  float band2_top = 0.0f;
  float split = 0.0f;
};

// Limits for the z range [lo, hi]: band1_top = lo + band1_fraction * range,
// band2_top = lo + band2_fraction * range, split = hi - split_fraction * range,
// where range = hi - lo in single precision and the limits are formed in
// double precision and then rounded to single precision (values at a band
// edge depend on it).
HeightBandLimits height_band_limits(float lo, float hi, double band1_fraction, double band2_fraction,
                                    double split_fraction);

// Colours height z. The bands are tested in order and a later match
// overrides an earlier one; when no band matches, r, g and b keep what they
// hold, so a caller colouring points in a row carries the previous colour on.
void height_band_palette(const HeightBandLimits& limits, float z, std::uint8_t& r, std::uint8_t& g,
                         std::uint8_t& b);

}  // namespace ql::common
