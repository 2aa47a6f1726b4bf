#include <gtest/gtest.h>

#include <cstdint>

#include "common/HeightBandRamp.h"

// The limits are formed in double from the float bounds and then rounded to
// float; single-precision arithmetic gives other values in the second and
// third rows (checked with numpy), so a ramp that forms them in float moves
// the band edges.
TEST(HeightBandRamp, LimitsAreFormedInDoubleAndRoundedToFloat) {
  struct Case {
    float lo, hi, band1, band2, split;
  };
  const Case cases[] = {
      {0.1f, 10.3f, 2.1399998664855957f, 2.547999858856201f, 9.280000686645508f},
      {-3.7f, 12.9f, -0.37999996542930603f, 0.284000039100647f, 11.239999771118164f},
      {-0.35f, 41.17f, 7.9539995193481445f, 9.614799499511719f, 37.01799774169922f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lo);
    const ql::common::HeightBandLimits l = ql::common::height_band_limits(c.lo, c.hi, 0.2, 0.24, 0.1);
    EXPECT_EQ(l.lo, c.lo);
    EXPECT_EQ(l.hi, c.hi);
    EXPECT_EQ(l.band1_top, c.band1);
    EXPECT_EQ(l.band2_top, c.band2);
    EXPECT_EQ(l.split, c.split);
  }
}

// Outside every band (below lo, at hi and above) the colour stays as it was.
TEST(HeightBandRamp, HeightsInNoBandKeepTheColour) {
  const ql::common::HeightBandLimits l = ql::common::height_band_limits(0.0f, 10.0f, 0.2, 0.24, 0.1);
  for (float z : {-0.5f, 10.0f, 11.0f}) {
    std::uint8_t r = 1, g = 2, b = 3;
    ql::common::height_band_palette(l, z, r, g, b);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(g, 2);
    EXPECT_EQ(b, 3);
  }
}
