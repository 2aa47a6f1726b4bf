/*
 * Checks time-based lookups in GnssProcess and the step that moves a fix into the SLAM frame. The
 * tests fill gps_buffer or motor_data directly, so no input file is read. Both lookups leave a
 * cursor behind, gps_index or motor_index, that moves forward as queries get later, which makes
 * the order of calls within a test matter. With product type 1 the transform also depends on
 * motor_data, since a fix without a motor sample at its time is refused. A failed call must leave
 * the caller's result as it was.
 */
#include "wembo_refine/GnssProcess.h"

#include <gtest/gtest.h>

#include <cmath>

#include "InputTestSupport.h"

using input_test::LogCapture;

namespace {

// Ties y and z to x, so one expected x also fixes the other two: x = 3 means y = 6 and z = -3.
// Segment 3 is not a default, which lets a test see that it was copied.
GpsData fix_at(double t, float x, bool valid = true) {
  GpsData fix;
  fix.time = t;
  fix.x = x;
  fix.y = 2.0f * x;
  fix.z = -x;
  fix.segment = 3;
  fix.valid = valid ? 1 : 0;
  return fix;
}

}  // namespace

TEST(GnssLookup, InterpolationBoundaryCases) {
  struct Case {
    const char* name;
    std::vector<GpsData> fixes;
    float offset;
    bool interpolate;  // interpolate flag and gpsOptInterpolationFlag
    bool check_valid;
    double T;
    bool found;
    double time;
    float x;
    // Shows whether a miss used up a fix: 0 means the cursor waits for a later query, a higher
    // value means earlier fixes were passed for good.
    int index_after;
  };
  // Steps of 6 m in 0.06 s give 100 m/s along x in both intervals, so the velocity check below
  // fits every case that finds a fix.
  const std::vector<GpsData> pair = {fix_at(8.00, 0.0f), fix_at(8.06, 6.0f), fix_at(8.12, 12.0f)};
  const Case cases[] = {
      {"no fix", {}, 0.0f, true, false, 8.0, false, 0, 0, 0},
      {"one fix, interpolation", {fix_at(8.0, 1.0f)}, 0.0f, true, false, 8.0, false, 0, 0, 0},
      {"one fix, fix mode", {fix_at(8.0, 1.0f)}, 0.0f, false, false, 8.0, false, 0, 0, 0},
      {"half way", pair, 0.0f, true, false, 8.03, true, 8.03, 3.0f, 0},
      {"exact end belongs to the earlier pair", pair, 0.0f, true, false, 8.06, true, 8.06, 6.0f, 0},
      {"exact start has no earlier fix", pair, 0.0f, true, false, 8.00, false, 0, 0, 0},
      {"gap too large", {fix_at(8.0, 0.0f), fix_at(8.3, 3.0f)}, 0.0f, true, false, 8.15, false, 0, 0, 1},
      {"later fix 0.1 s or more away", {fix_at(8.0, 0.0f), fix_at(8.12, 3.0f)}, 0.0f, true, false, 8.01, false, 0, 0, 1},
      {"time offset shifts the fixes", pair, 0.5f, true, false, 8.53, true, 8.53, 3.0f, 0},
      {"invalid bracket skipped", {fix_at(8.00, 0.0f, false), fix_at(8.06, 6.0f), fix_at(8.12, 12.0f)}, 0.0f, true, true, 8.03, false, 0, 0, 1},
      {"fix mode takes the first fix not earlier than T - 0.05", pair, 0.0f, false, false, 8.055, true, 8.06, 6.0f,
       1},
      {"fix mode returns the corrected time", pair, 0.25f, false, false, 8.25, true, 8.25, 0.0f, 0},
      {"fix mode never returns the last fix", pair, 0.0f, false, false, 8.12, false, 0, 0, 2},
      {"fix mode too early", pair, 0.0f, false, false, 7.9, false, 0, 0, 0},
      {"fix mode: invalid next fix rejects this one",
       {fix_at(8.00, 0.0f), fix_at(8.06, 6.0f, false), fix_at(8.12, 12.0f), fix_at(8.18, 18.0f)},
       0.0f,
       false,
       true,
       8.0,
       false,
       0,
       0,
       1},
  };
  for (const auto& c : cases) {
    // A new object per case starts the cursor at 0 again.
    GnssProcess gnss;
    gnss.gps_buffer.assign(c.fixes.begin(), c.fixes.end());
    gnss.gps_time_offset = c.offset;
    gnss.gpsOptInterpolationFlag = c.interpolate;
    // The -1 values are a marker that no case expects, so any write on failure shows up.
    GpsData result = fix_at(-1.0, -1.0f);
    const bool found = gnss.interpolate_gps(c.T, result, c.check_valid, c.interpolate);
    EXPECT_EQ(found, c.found) << c.name;
    EXPECT_EQ(gnss.gps_index, c.index_after) << c.name;
    if (found) {
      EXPECT_NEAR(result.time, c.time, 1e-6) << c.name;
      EXPECT_NEAR(result.x, c.x, 1e-4) << c.name;
      EXPECT_NEAR(result.y, 2.0f * c.x, 1e-4) << c.name;
      // Velocity towards the next fix: 6 m per 0.06 s along x.
      EXPECT_NEAR(result.vel_x(), 100.0f, 1e-2) << c.name;
      EXPECT_NEAR(result.vel_z(), -100.0f, 1e-2) << c.name;
    } else {
      EXPECT_EQ(result.time, -1.0) << c.name << ": result untouched";
      EXPECT_EQ(result.x, -1.0f) << c.name;
    }
  }
}

TEST(GnssLookup, InterpolationModeNeedsTheProfileFlag) {
  GnssProcess gnss;
  gnss.gps_buffer = {fix_at(8.00, 0.0f), fix_at(8.06, 6.0f), fix_at(8.12, 12.0f)};
  // The argument asks for interpolation but the member forbids it, and the member wins. The search
  // limit is 8.03 - 0.05 = 7.98, so the fix at 8.00 is returned.
  gnss.gpsOptInterpolationFlag = false;
  GpsData result;
  ASSERT_TRUE(gnss.interpolate_gps(8.03, result, true, true));
  EXPECT_DOUBLE_EQ(result.time, 8.00) << "fix mode: the fix itself, no interpolation";
  EXPECT_EQ(result.segment, 3);
  EXPECT_TRUE(result.valid);
}

TEST(GnssLookup, MotorSampleWithinFiveMilliseconds) {
  GnssProcess gnss;
  gnss.motor_data = {{"", 1.000, 10.0}, {"", 1.020, 20.0}, {"", 2.000, 30.0}, {"", 3.000, 40.0}};
  MarkInfo sample;
  sample.value = -1.0;
  EXPECT_FALSE(gnss.find_record_at_time(1.010, sample)) << "half way between samples 20 ms apart";
  // The sample at 1.000 is 10 ms too old and is passed; the one at 1.020 is still ahead, so the
  // cursor stops there and the next query can find it.
  EXPECT_EQ(gnss.motor_index, 1);
  EXPECT_EQ(sample.value, -1.0);
  EXPECT_TRUE(gnss.find_record_at_time(1.020, sample));
  EXPECT_EQ(sample.value, 20.0);
  EXPECT_TRUE(gnss.find_record_at_time(2.005, sample)) << "exactly 5 ms after the sample";
  EXPECT_EQ(sample.value, 30.0);
  EXPECT_EQ(gnss.motor_index, 2);
  EXPECT_FALSE(gnss.find_record_at_time(2.5, sample));
  EXPECT_EQ(gnss.motor_index, 3);
  EXPECT_FALSE(gnss.find_record_at_time(9.0, sample));
  EXPECT_EQ(gnss.motor_index, 4);
  EXPECT_FALSE(gnss.find_record_at_time(3.0, sample)) << "skipped samples are not looked at again";
}

TEST(GnssLookup, TransformToSlamFrame) {
  GnssProcess gnss;
  gnss.gpsAntennaPos = Eigen::Vector3d(0.1, 0.2, 0.3);
  GpsData fix = fix_at(5.0, 1.0f);
  fix.cov_x = 0.5f;
  GpsData result;
  ASSERT_TRUE(gnss.transform_gps_to_slam(Eigen::Quaterniond::Identity(), fix, result));
  EXPECT_FLOAT_EQ(result.x, 0.9f);
  EXPECT_FLOAT_EQ(result.y, 1.8f);
  EXPECT_FLOAT_EQ(result.z, -1.3f);
  EXPECT_EQ(result.time, 5.0);
  EXPECT_EQ(result.cov_x, 0.5f);
  EXPECT_EQ(result.segment, 3);

  // M2: body turned 90 degrees about z, motor at 90 degrees, shifted map,
  // LiDAR offset in the body. Hand computation:
  // q_m = rot_y(-90): L = (0.1, 0.2, 0.3) -> (-0.3, 0.2, 0.1);
  // rot_z(90) of that -> (-0.2, -0.3, 0.1); extrinsic_t (1, 0, 0) -> (0, 1, 0).
  gnss.set_product_type(1);
  // Stamped 5.0 like the fix, because the lookup accepts only a few milliseconds of difference.
  gnss.motor_data = {{"", 5.0, 90.0}};
  gnss.enu_slam_trans.topRightCorner<3, 1>() = Eigen::Vector3d(10.0, 0.0, 0.0);
  gnss.extrinsic_t = Eigen::Vector3d(1.0, 0.0, 0.0);
  const Eigen::Quaterniond yaw90(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()));
  ASSERT_TRUE(gnss.transform_gps_to_slam(yaw90, fix, result));
  // Fix plus map shift is 1 + 10 = 11; subtracting the turned antenna offset of -0.2 and the
  // turned extrinsic_t of 0 gives 11.2.
  EXPECT_NEAR(result.x, 11.0 + 0.2 - 0.0, 1e-5);
  EXPECT_NEAR(result.y, 2.0 + 0.3 - 1.0, 1e-5);
  EXPECT_NEAR(result.z, -1.0 - 0.1, 1e-5);

  // No motor sample at the fix time: false without a message.
  LogCapture log;
  GpsData later = fix_at(6.0, 1.0f);
  GpsData untouched = fix_at(-1.0, -1.0f);
  EXPECT_FALSE(gnss.transform_gps_to_slam(yaw90, later, untouched));
  EXPECT_EQ(untouched.x, -1.0f);
  gnss.set_product_type(7);
  EXPECT_FALSE(gnss.transform_gps_to_slam(yaw90, fix, untouched));
  // The capture covers both failed calls, so this exact match also proves that the missing motor
  // sample logged nothing.
  EXPECT_EQ(log.text(), "mode_cur error: 7\n");
}
