// The motor angles with the first sweep, the motor window, the marks and the
// control points.
#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <string>
#include <vector>

#include "SensorInputFixture.h"
#include "input/DataPreprocess.h"
#include "input/Sensor_text_lines.h"

namespace motorinput_test {

std::vector<double> motorAngles(const std::deque<ql::qlslam_mapper::motor_DATA>& q) {
  std::vector<double> a;
  for (const auto& m : q) a.push_back(m.angle);
  return a;
}

class MotorMarkInput : public sensorinput_test::SensorInputFixture {};

// The sweep is the first pair i, i + 2 turning by more than one degree
// (wrapped across 0/360); motor_time is the middle sample's time.
TEST_F(MotorMarkInput, FirstSweepGivesTimeAndRate) {
  struct Case {
    const char* text;
    double time;  // 0: no sweep
    double rate_rad_s;
  };
  const std::vector<Case> cases = {
      {"0.0 10\n0.1 10.5\n0.2 11.5\n0.3 13\n", 0.1, 1.5 / 0.2 / 180.0 * M_PI},
      {"0 359.5\n0.1 0.2\n0.2 0.9\n", 0.1, 1.4 / 0.2 / 180.0 * M_PI},
      {"0 0.9\n0.1 0.2\n0.2 359.5\n", 0.1, 1.4 / 0.2 / 180.0 * M_PI},
      {"0 10\n0.1 10.5\n0.2 11\n", 0.0, 0.0},  // exactly one degree
      {"0 10\n0.1 50\n", 0.0, 0.0},            // fewer than three samples
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write("loop_markinfo.txt", c.text);
    ql::qlslam_mapper::DataPreprocess dp;
    ASSERT_TRUE(dp.readMotorData());
    EXPECT_EQ(dp.motor_time, c.time);
    EXPECT_NEAR(dp.motor_wa, c.rate_rad_s, 1e-9);
  }
  EXPECT_TRUE(logHas("motor_time:  0.100000  motor_wa:  0.130900")) << log->text();
}

// Versions 2 and 3 mirror every angle, in the queue, the window and the
// marks; version 4, a missing or malformed status file leave them.
TEST_F(MotorMarkInput, MotorVersionMirrorsAngles) {
  write("loop_markinfo.txt", "1 0\n2 90\n");
  write("markinfo.txt", "3 1234.5 45.0\n");
  struct Case {
    const char* status;  // nullptr: no status file
    double a0, a1, mark;
  };
  const std::vector<Case> cases = {
      {"motor_version: 2\n", 360.0, 270.0, 315.0},
      {"motor_version: 3\n", 360.0, 270.0, 315.0},
      {"motor_version: 4\n", 0.0, 90.0, 45.0},
      {"motor_version: 1\n", 0.0, 90.0, 45.0},
      {"motor_version: 2.5\n", 0.0, 90.0, 45.0},
      {"motor_version: ~\n", 0.0, 90.0, 45.0},
      {"motor_version: [2]\n", 0.0, 90.0, 45.0},
      {"motor_version: {\n", 0.0, 90.0, 45.0},
      {"- 2\n", 0.0, 90.0, 45.0},
      {nullptr, 0.0, 90.0, 45.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status ? c.status : "no status file");
    std::filesystem::remove(dir.file("slam_status_log.yaml"));
    if (c.status) write("slam_status_log.yaml", c.status);
    ql::qlslam_mapper::DataPreprocess dp;
    ASSERT_TRUE(dp.readMotorData());
    EXPECT_EQ(motorAngles(dp.motorQueue), (std::vector<double>{c.a0, c.a1}));
    const std::list<ql::qlslam_mapper::motor_DATA> window = dp.obtain_all_motor_data(0.0, 10.0);
    ASSERT_EQ(window.size(), 2u);
    EXPECT_EQ(window.back().angle, c.a1);
    const std::vector<ql::qlslam_mapper::motor_DATA> marks = dp.getMarksInfo();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].index, 3);
    EXPECT_EQ(marks[0].timestamp, 1234.5);
    EXPECT_EQ(marks[0].angle, c.mark);
  }
}

// Lines do not matter to the motor text; an odd count drops the last time,
// and reading stops at the first token that is not a finite number.
TEST_F(MotorMarkInput, MotorTextIsAStreamOfPairs) {
  const std::vector<double> times = {1.0, 1.005, 1.01, 1.015};
  const std::vector<double> angles = {10.0, 10.5, 11.0, 11.5};
  const std::vector<std::string> texts = {
      "1.0\n10\n1.005\n10.5\n1.01\n11\n1.015\n11.5\n",
      "1.0 10 1.005 10.5\n1.01 11 1.015 11.5",
      "1.0 10\r\n1.005\t10.5\r\n\r\n  1.01 11\r\n1.015 11.5\r\n",
      "1.0 10 1.005 10.5 1.01 11 1.015 11.5 1.02",
      "1.0 10 1.005 10.5 1.01 11 1.015 11.5 1.02 nan 1.025 12",
      "1.0 10 1.005 10.5 1.01 11 1.015 11.5 x 1.02 12",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    write("loop_markinfo.txt", text);
    ql::qlslam_mapper::DataPreprocess dp;
    ASSERT_TRUE(dp.readMotorData());
    ASSERT_EQ(dp.motorQueue.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
      EXPECT_EQ(dp.motorQueue[i].timestamp, times[i]) << i;
      EXPECT_EQ(dp.motorQueue[i].angle, angles[i]) << i;
    }
  }
}

// The window [10, 20] takes 9.995 to 20.005 inclusive and stops at the first
// later sample.
TEST_F(MotorMarkInput, MotorWindowStopsAfterItsEnd) {
  write("loop_markinfo.txt", "9.99 1\n9.995 2\n15 3\n20.005 4\n20.01 5\n12 6\n");
  ql::qlslam_mapper::DataPreprocess dp;
  std::vector<double> angles;
  for (const auto& m : dp.obtain_all_motor_data(10.0, 20.0)) angles.push_back(m.angle);
  EXPECT_EQ(angles, (std::vector<double>{2, 3, 4}));
}

TEST_F(MotorMarkInput, MissingFilesLogAndGiveNothing) {
  ql::qlslam_mapper::DataPreprocess dp;
  EXPECT_FALSE(dp.readMotorData());
  EXPECT_TRUE(logHas("Can not open:  \"" + folder() + "loop_markinfo.txt\"")) << log->text();
  EXPECT_TRUE(dp.obtain_all_motor_data(0.0, 1.0).empty());
  EXPECT_TRUE(dp.getMarksInfo().empty());
  EXPECT_TRUE(logHas("can not open markinfo file:  \"" + folder() + "markinfo.txt\""));
  EXPECT_TRUE(dp.getMarkPoses().empty());
  EXPECT_TRUE(logHas("can not open markinfo_pose file:  \"" + params->ControlFilePath + "\""));
  EXPECT_EQ(dp.motor_time, 0.0);
  EXPECT_EQ(dp.motor_wa, 0.0);
}

// Mark lines with too few fields, empty lines and fields that are not
// numbers are skipped.
TEST_F(MotorMarkInput, MalformedMarkLinesAreSkipped) {
  write("markinfo.txt",
        "1 10.5 20\n\n2 11.5\n3 12.5 nan\nx 13.5 30\n4 14.5 40 extra fields\n5  15.5 50\n6 16.5 60\r\n");
  ql::qlslam_mapper::DataPreprocess dp;
  const std::vector<ql::qlslam_mapper::motor_DATA> marks = dp.getMarksInfo();
  std::vector<int> indices;
  for (const auto& m : marks) indices.push_back(m.index);
  EXPECT_EQ(indices, (std::vector<int>{1, 4, 6}));
  EXPECT_EQ(marks.back().angle, 60.0);
  EXPECT_TRUE(logHas("markinfo data done"));
  EXPECT_TRUE(logHas("Marksinfo.size(): 3"));
}

// Fields split at commas, tabs and spaces; positions relative to the first
// line taken; short and malformed lines skipped; read afresh on every call.
TEST_F(MotorMarkInput, ControlPointsRelativeToTheFirst) {
  write("control_points.txt",
        "P1,100.0,200.0,30.0\n"
        "P2 \t  101.5,202.0,31.0\n"
        "P3,7.0,8.0\n"
        "P4,1.0,nan,3.0\n"
        "\n"
        ",,P5,,100.25\t200.5 29.0,extra\r\n");
  ql::qlslam_mapper::DataPreprocess dp;
  const std::vector<ql::qlslam_mapper::Position_DATA> points = dp.getMarkPoses();
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].x, 0.0f);
  EXPECT_EQ(points[0].y, 0.0f);
  EXPECT_EQ(points[0].z, 0.0f);
  EXPECT_EQ(points[1].x, 1.5f);
  EXPECT_EQ(points[1].y, 2.0f);
  EXPECT_EQ(points[1].z, 1.0f);
  EXPECT_EQ(points[2].x, 0.25f);
  EXPECT_EQ(points[2].y, 0.5f);
  EXPECT_EQ(points[2].z, -1.0f);
  write("control_points.txt", "Q,5,5,5\nQ2,6,7,9\n");
  const std::vector<ql::qlslam_mapper::Position_DATA> again = dp.getMarkPoses();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].x, 1.0f);
  EXPECT_EQ(again[1].z, 4.0f);
  EXPECT_TRUE(logHas("markpose data done"));
}

// Positions far from zero keep their differences: the subtraction is done
// before the narrowing to single precision.
TEST(ControlPointLine, DifferencesInDoublePrecision) {
  const auto a = ql::qlslam_mapper::parseControlPointLine("A,4500000.125,500000.5,10");
  const auto b = ql::qlslam_mapper::parseControlPointLine("B,4500001.25,500000.75,10");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(static_cast<float>(b->x - a->x), 1.125f);
  EXPECT_EQ(static_cast<float>(b->y - a->y), 0.25f);
}

}  // namespace motorinput_test
