// IMU delay estimation from the motor and IMU files.
#include <cmath>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "wembo_refine/getIMUDelayTime.h"

using input_test::ScratchDir;

namespace {

// An IMU line: time, four orientation values, angular velocity x y z, acceleration x y z.
std::string imu_line(double time, double gyro_x) {
  std::ostringstream out;
  out.precision(10);
  out << time << " 0 0 0 1 " << gyro_x << " 0 0 0 0 9.8\n";
  return out.str();
}

}  // namespace

TEST(GetIMUDelayTime, MotorStartIsTheFirstStepAboveHalfADegree) {
  // 10, 10.2, 10.4, 11 at 0.01 s: the start is the pair at 11 (step 0.6 degrees).
  std::istringstream motor("0.00 10\n0.01 10.2\n0.02 10.4\n0.03 11\n0.04 20\n");
  GetIMUDelayTime est;
  ASSERT_TRUE(est.scan_motor(motor));
  EXPECT_DOUBLE_EQ(est.motor_start_time, 0.03);
  EXPECT_NEAR(est.motor_rate, 0.6 * M_PI / 180.0 / 0.01, 1e-9);
  EXPECT_NEAR(est.motor_rate, 1.047, 1e-3);
  EXPECT_FALSE(est.motor_first_sample);
}

TEST(GetIMUDelayTime, AnglesPastHalfATurnFoldBackAndShowNoStart) {
  // 178 -> 179 -> 181 (folds to 179) -> 183 (177): the folded angle never rises by 0.5 after the first step.
  std::istringstream motor("0.0 178.8\n0.01 179\n0.02 181\n0.03 183\n");
  GetIMUDelayTime est;
  EXPECT_FALSE(est.scan_motor(motor));
  EXPECT_EQ(est.motor_start_time, -1.0);
}

TEST(GetIMUDelayTime, DelayInsideTheBandIsKeptOutsideFallsBack) {
  struct Case {
    double imu_time;  // motor starts at 1.0
    double delay;
  };
  const Case cases[] = {
      {1.02, 0.02},
      {1.011, 0.011},
      {1.034, 0.034},
      {1.05, 0.025},
      {1.005, 0.025},
      {0.9, 0.025},
  };
  for (const auto& c : cases) {
    GetIMUDelayTime est;
    std::istringstream motor("0.99 10\n1.0 11\n");  // 1 degree in 10 ms: about 1.745 rad/s
    ASSERT_TRUE(est.scan_motor(motor));
    std::istringstream imu(imu_line(0.5, 0.0) + imu_line(c.imu_time, -2.0));
    ASSERT_TRUE(est.scan_imu(imu)) << c.imu_time;
    EXPECT_NEAR(est.get(), c.delay, 1e-9) << c.imu_time;
  }
}

TEST(GetIMUDelayTime, FirstLineRateEqualToTheMotorAndShortLinesNeverCount) {
  GetIMUDelayTime est;
  std::istringstream motor("0.99 10\n1.0 11\n");
  ASSERT_TRUE(est.scan_motor(motor));
  const double rate = est.motor_rate;
  std::ostringstream lines;
  lines.precision(17);
  lines << imu_line(1.001, 50.0);                           // first line: never counts
  lines << "1.002 0 0 0 1\n";                               // five fields: skipped
  lines << "1.003 0 0 0 1 " << rate << " 0 0 0 0 9.8\r\n";  // equal to the rate: does not count
  lines << "1.0030 0 0 0 1  9 0 0 0 0 9.8\n";               // double blank: field 5 is empty, skipped
  lines << imu_line(1.02, -rate * 1.5);                     // the start
  std::istringstream imu(lines.str());
  ASSERT_TRUE(est.scan_imu(imu));
  EXPECT_NEAR(est.get(), 0.02, 1e-9);
}

TEST(GetIMUDelayTime, EstimateFailsWithoutAStartInEitherFile) {
  ScratchDir dir;
  const std::string turning = dir.write("motor.txt", "0.99 10\n1.0 11\n");
  const std::string still = dir.write("still.txt", "0.99 10\n1.0 10.1\n1.01 10.2\n");
  const std::string imu_quiet = dir.write("quiet.txt", imu_line(1.0, 0.0) + imu_line(1.02, 0.1));
  const std::string imu_turning = dir.write("imu.txt", imu_line(1.0, 0.0) + imu_line(1.02, 3.0));
  struct Case {
    std::string motor, imu;
    bool ok;
  };
  const Case cases[] = {{still, imu_turning, false}, {turning, imu_quiet, false}, {turning, imu_turning, true}};
  for (const auto& c : cases) {
    GetIMUDelayTime est;
    EXPECT_EQ(est.estimate(c.motor, c.imu), c.ok) << c.motor << " " << c.imu;
    if (c.ok) EXPECT_NEAR(est.get(), 0.02, 1e-9);
  }
}
