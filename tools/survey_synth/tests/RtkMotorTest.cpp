/*
 * Checks that motor angles wrap into one turn, and that fixes synthesized along a trajectory
 * respect outages, float spans, the antenna offset and the set noise.
 */
#include <gtest/gtest.h>

#include "survey_synth/MotorAngle.h"
#include "survey_synth/RtkSynth.h"
#include "survey_synth/Trajectory.h"

namespace ql::survey {
namespace {

TEST(MotorAngle, WrapsIntoOneTurn) {
  struct Case {
    double rate, start, t, expected;
  };
  const Case cases[] = {
      {90, 0, 0, 0},
      {90, 0, 1, 90},
      {90, 0, 4, 0},
      {90, 0, 4.5, 45},
      {-90, 0, 1, 270},
      {-90, 10, 1e-16, 10},
      {360, 350, 0.25, 80},
      {-1e-14, 0, 1, 0},
  };
  for (const Case& c : cases) {
    const double a = MotorAngle(c.rate, c.start).angleDeg(c.t);
    EXPECT_NEAR(a, c.expected, 1e-9) << c.rate << " " << c.start << " " << c.t;
    EXPECT_GE(a, 0.0);
    // Adding 360 to -1e-14 rounds to exactly 360.0 in double, so the last case catches a wrap that
    // leaves the half-open range.
    EXPECT_LT(a, 360.0);
  }
  // 90 deg/s for 8 s is 720 degrees, so both turns must survive here.
  EXPECT_NEAR(MotorAngle(90, 0).angleRadUnwrapped(8), 4 * M_PI, 1e-12);
}

TEST(RtkSynth, OutagesFloatSpansAndAntennaOffset) {
  TrajectoryOptions o;
  o.duration_s = 20;
  const auto tr = Trajectory::create(std::vector<Eigen::Vector2d>{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, o);
  ASSERT_TRUE(tr);
  RtkOptions r;
  r.rate_hz = 5;
  r.outages = {{4.0, 6.0}};
  r.float_spans = {{10.0, 11.0}};
  r.sigma_horizontal_m = 0;
  r.sigma_vertical_m = 0;
  const auto fixes = synthesizeRtk(*tr, r);
  EXPECT_EQ(fixes.size(), 101u - 10u);  // 0..20 s at 5 Hz, minus [4, 6)
  for (const auto& f : fixes) {
    EXPECT_FALSE(f.t_s >= 4.0 && f.t_s < 6.0) << f.t_s;
    EXPECT_EQ(f.quality, (f.t_s >= 10.0 && f.t_s < 11.0) ? 5 : 4) << f.t_s;
    const Pose p = tr->pose(f.t_s);
    // The offset is in body axes, so the pose's orientation must turn it before it is added.
    const Eigen::Vector3d antenna = p.position + p.orientation * r.antenna_b;
    EXPECT_NEAR(f.easting_m, r.origin_enh.x() + antenna.x(), 1e-6);
    EXPECT_NEAR(f.northing_m, r.origin_enh.y() + antenna.y(), 1e-6);
    EXPECT_NEAR(f.height_m, r.origin_enh.z() + antenna.z(), 1e-6);
  }
  // With noise, the spread of the errors follows the set sigma.
  r.sigma_horizontal_m = 0.02;
  r.rate_hz = 50;
  r.outages.clear();
  r.float_spans.clear();
  double sum = 0;
  const auto noisy = synthesizeRtk(*tr, r);
  for (const auto& f : noisy) sum += std::pow(f.easting_m - r.origin_enh.x() - f.truth_w.x(), 2);
  // Root mean square about zero, so a bias would count too; with about 1001 fixes its sampling
  // error is near 0.00045, well inside the tolerance.
  EXPECT_NEAR(std::sqrt(sum / noisy.size()), 0.02, 0.002);
}

}  // namespace
}  // namespace ql::survey
