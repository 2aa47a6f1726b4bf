// The inputs of an alignment: RTK re-basing, the time match of the SLAM
// rows, the motor angle and the status file, the antenna positions against
// scipy, and the failures.
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "PathalignInputs.h"
#include "pathalign/Motor_info_tool.h"
#include "ql_test/RunCommand.h"

namespace {

using pathalign_test::Inputs;
using pathalign_test::RtkRow;
using pathalign_test::SlamRow;

// Base time written into basetime.txt; RTK and motor times are given as absolute values around it.
constexpr double kBase = 1700000000.0;

std::vector<double> timesOf(const std::vector<Trajectory_point>& list) {
  std::vector<double> times;
  for (const Trajectory_point& p : list) times.push_back(p.time);
  return times;
}

// The RTK clock: seconds of the week stay; an absolute clock more than 30 s
// off the base time moves onto it.
TEST(TrajectoryInputs, RtkTimesAreRebasedOnlyBeyondThirtySeconds) {
  const struct {
    const char* what;
    double first;
    double shift;
  } cases[] = {
      {"seconds of the week", 345600.0, 0.0},
      {"31 s ahead", kBase + 31.0, -31.0},
      {"30 s ahead", kBase + 30.0, 0.0},
      {"40 s behind", kBase - 40.0, 40.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Inputs in("rtk_rebase");
    // No SLAM rows are needed, only the base time on the first line.
    in.writeSlam(kBase, {});
    in.writeRtk({{c.first, 10, 20, 30, 1}, {c.first + 1, 11, 20, 30}, {c.first + 2, 12, 21, 30}, {c.first + 3, 13, 21, 31, 5}});
    auto tool = in.tool();
    // The base time must be read first, since the RTK times are compared with it.
    tool->read_base_time();
    tool->read_rtk_trajectory();
    const std::vector<Trajectory_point>& rtk = tool->rtk_list();
    ASSERT_EQ(rtk.size(), 2u);  // status 1 and 5 are dropped
    EXPECT_EQ(timesOf(rtk), (std::vector<double>{c.first + 1 + c.shift, c.first + 2 + c.shift}));
    EXPECT_EQ(tool->start_time(), c.first + 1 + c.shift);
    // The origin is the first kept fix, the second line of the file, and positions are stored
    // relative to it: 12 - 11 = 1 in x and 21 - 20 = 1 in y.
    EXPECT_EQ(tool->rtk_origin(), Eigen::Vector3d(11, 20, 30));
    EXPECT_EQ(rtk[1].x, 1.0);
    EXPECT_EQ(rtk[1].y, 1.0);
    // The index counts kept fixes, not lines; this one is the third line of the file.
    EXPECT_EQ(rtk[1].index, 1);
    EXPECT_EQ(rtk[1].status, 4);
    EXPECT_EQ(rtk[1].rtk_integer, 12);
    EXPECT_DOUBLE_EQ(rtk[1].a, 0.5);
    EXPECT_DOUBLE_EQ(rtk[1].e, 0.03);
  }
}

// Short lines read missing fields as 0, so a line without a status is no fix.
TEST(TrajectoryInputs, ShortRtkLinesAreNoFixes) {
  Inputs in("rtk_short");
  in.writeSlam(kBase, {});
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // tool reads it. The lines have eight, three and nine fields; the first and last reach the
  // status in field eight and the middle one does not.
  std::ofstream(in.path("rtk.txt"), std::ios::binary) << "1700000001 1 2 3 0 0 0 4\r\n1700000002 1 2\r\n1700000003 4 5 6 0 0 0 4 7\n";
  auto tool = in.tool();
  tool->read_base_time();
  tool->read_rtk_trajectory();
  ASSERT_EQ(tool->rtk_list().size(), 2u);
  EXPECT_EQ(tool->rtk_list()[0].rtk_integer, 0);
  EXPECT_EQ(tool->rtk_list()[1].rtk_integer, 7);
  EXPECT_EQ(tool->rtk_list()[1].d, 0.0);
}

// The time match of the SLAM rows: within 0.5 s of an interior fix (bounds
// included), strictly within 0.5 s of the last one; rows before the first fix
// are skipped, and a cursor at the last fix starts again at the first.
TEST(TrajectoryInputs, SlamRowsMatchTheFixesInTime) {
  Inputs in("slam_match");
  std::vector<RtkRow> rtk;
  // Fixes at 10, 12, 14, 16 and 18 s after the base time.
  for (int i = 0; i < 5; ++i) rtk.push_back({kBase + 10 + i * 2.0, i * 1.0, 0, 0});
  in.writeRtk(rtk);
  // The rows are deliberately out of time order and are read as one sequence. 9.7 is only 0.3 s
  // from the first fix but lies before it, so it is skipped. 13.5 is exactly 0.5 s from the fix at
  // 14 and matches, while 18.5 is exactly 0.5 s from the last fix at 18 and does not. 14.2 follows
  // 18.49, so it matches only if the search goes back to the first fix.
  const struct {
    const char* what;
    double t;
    bool matched;
  } rows[] = {
      {"before the first fix", 9.7, false},
      {"0.5 s before an interior fix", 13.5, true},
      {"between fixes, 0.6 s from both", 12.6, false},
      {"0.49 s after the last", 18.49, true},
      {"back to an interior fix after the last", 14.2, true},
      {"0.5 s after the last", 18.5, false},
  };
  std::vector<SlamRow> slam;
  std::vector<double> expected;
  for (const auto& r : rows) {
    slam.push_back({r.t, r.t, 1, 2, 0, 0, 0});
    // Stored times are absolute, and matched rows stay in file order: 13.5, 18.49, 14.2.
    if (r.matched) expected.push_back(kBase + r.t);
  }
  in.writeSlam(kBase, slam);
  auto tool = in.tool();
  tool->read_base_time();
  tool->read_rtk_trajectory();
  tool->read_slam_trajectory();
  EXPECT_EQ(timesOf(tool->slam_list()), expected);
  // The origin is the first matched row, not the first row of the file, so 9.7 has no part in it.
  EXPECT_EQ(tool->slam_origin(), Eigen::Vector3d(13.5, 1, 2));
  ASSERT_FALSE(tool->slam_list().empty());
  EXPECT_EQ(tool->slam_list()[1].x, 18.49 - 13.5);
  EXPECT_EQ(tool->slam_list()[2].index, 2);
}

TEST(TrajectoryInputs, MotorAnglesAndTheStatusFile) {
  Inputs in("motor");
  auto tool = in.tool();
  double angle = -1;
  // Without samples the angle is set to 0; the -1 put in beforehand shows that it is really
  // written.
  tool->get_time_point_angle(angle, 5.0, {}, 3);
  EXPECT_EQ(angle, 0.0);

  // Samples that cross the 0/360 seam between 10 and 11 s, to tell interpolation along the short
  // arc from a plain average, which would give 180 in the middle.
  std::vector<Motor_data> wrap(3);
  wrap[0].time = 10, wrap[0].angle = 350;
  wrap[1].time = 11, wrap[1].angle = 10;
  wrap[2].time = 12, wrap[2].angle = 20;
  testing::internal::CaptureStdout();
  // A time before the first sample gets the first angle and a message. The text is compared as a
  // whole, so its wording and number format are fixed by this test.
  tool->get_time_point_angle(angle, 9.0, wrap, 3);
  EXPECT_EQ(angle, 350.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "> In Pathalign_tool::get_time_point_angle, Line: 561, time_point: 9.000000, angle_out: 350.000000\r\n");
  // From 350 to 10 the short way is +20 degrees. Half of it gives 360, which has to come back as
  // 0, and a quarter gives 355.
  tool->get_time_point_angle(angle, 10.5, wrap, 3);
  EXPECT_NEAR(angle, 0.0, 1e-12);
  tool->get_time_point_angle(angle, 10.25, wrap, 3);
  EXPECT_NEAR(angle, 355.0, 1e-12);
  tool->get_time_point_angle(angle, 11.5, wrap, 3);
  EXPECT_NEAR(angle, 15.0, 1e-12);
  // Far past the last sample the last angle is held, not extrapolated.
  tool->get_time_point_angle(angle, 40.0, wrap, 3);
  EXPECT_EQ(angle, 20.0);

  // No product_type: the product stays "m2" and the motor file is read.
  in.writeStatus("motor_version: 1\n");
  in.writeMotor({{1, 10}, {2, 20}});
  // A new tool, because the product type is taken from the status file at construction.
  auto m2 = in.tool();
  EXPECT_EQ(m2->product_type(), "m2");
  m2->read_motor_data();
  EXPECT_EQ(m2->motor_samples().size(), 2u);
  EXPECT_EQ(Motor_info_tool().return_motor_version(in.path("slam_status_log.yaml")), 1);
  in.writeStatus("product_type: ~\n");
  // A YAML null is turned into the text "null" and does not fall back to "m2" as a missing key
  // does.
  EXPECT_EQ(in.tool()->product_type(), "null");
  in.writeStatus("product_type: [a, b]\n");
  // A list cannot be read as text, and the error leaves the constructor instead of being replaced
  // by the default.
  EXPECT_THROW(in.tool(), YAML::Exception);
  in.writeStatus("product_type: m2\n");
  testing::internal::CaptureStdout();
  // The version falls back to 3 both when the key is missing and when the file is, with a
  // different message for each.
  EXPECT_EQ(Motor_info_tool().return_motor_version(in.path("slam_status_log.yaml")), 3);
  EXPECT_EQ(Motor_info_tool().return_motor_version(in.path("absent.yaml")), 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "> In Motor_info_tool::return_motor_version No motor version info data in status file\r\n"
            "> In Motor_info_tool::return_motor_version No motor version info data\r\n");
  // A value that is present but no number throws; the fallback to 3 covers only missing
  // information.
  in.writeStatus("motor_version: two\n");
  EXPECT_THROW(Motor_info_tool().return_motor_version(in.path("slam_status_log.yaml")), YAML::Exception);
}

// The antenna positions of a curved 10 Hz walk with attitude and a turning
// head, against scipy: (position - SLAM origin) + A * Ry(-C) * lever arm,
// with C = 360 - the motor angle for versions 2 and 3.
const char* kAntennaOracle = R"PY(
import sys, numpy as np
from scipy.spatial.transform import Rotation
base_file, motor_file, version, lx, ly, lz = sys.argv[1], sys.argv[2], int(sys.argv[3]), *map(float, sys.argv[4:7])
v = np.loadtxt(base_file, skiprows=1)
base = float(open(base_file).readline())
m = np.loadtxt(motor_file)
unwrapped = np.rad2deg(np.unwrap(np.deg2rad(m[:, 1])))
t = v[:, 0] + base
c = np.mod(np.interp(t, m[:, 0], unwrapped), 360.0)
if version in (2, 3): c = 360.0 - c
lever = np.array([lx, ly, lz])
a = Rotation.from_euler('ZYX', v[:, [6, 5, 4]])
head = Rotation.from_euler('Y', -c / 57.2957795)
p = v[:, 1:4] - v[0, 1:4] + (a * head).apply(lever)
for row in p: print('%.12f %.12f %.12f' % tuple(row))
)PY";

// Version 1 uses the motor angle as it is and version 3 uses 360 minus it, so the two runs cover
// both directions of the head.
TEST(TrajectoryInputs, AntennaPositionsEqualScipy) {
  for (const int version : {1, 3}) {
    SCOPED_TRACE(version);
    Inputs in("antenna");
    std::vector<SlamRow> slam;
    std::vector<RtkRow> rtk;
    std::vector<std::pair<double, double>> motor;
    for (int i = 0; i < 3000; ++i) {
      const double t = 0.1 * i;
      slam.push_back({t, 20 * std::sin(t / 60), 15 * (1 - std::cos(t / 45)), 0.3 * std::sin(t / 7), 0.05 * std::sin(t / 3),
                      -0.04 * std::cos(t / 5), 0.01 * t});
      // One fix at the time of every SLAM row, so that none is dropped and the 3000 results line
      // up with the oracle's rows. Only the times matter here, hence the zero positions.
      rtk.push_back({kBase + t, 0, 0, 0});
    }
    // 50 Hz samples of a head turning 36 degrees per second, one turn in 10 s, so the angle
    // crosses 360 about thirty times. They run from 1 s before the walk to 309 s after its start,
    // past its end at 299.9 s, so no row falls outside them.
    for (int i = 0; i <= 3100 * 5; ++i) motor.push_back({kBase - 1 + 0.02 * i, std::fmod(36.0 * 0.02 * i, 360.0)});
    in.writeSlam(kBase, slam);
    in.writeRtk(rtk);
    in.writeMotor(motor);
    in.writeStatus("motor_version: " + std::to_string(version) + "\n");
    // A lever arm with a part on all three axes, so that a wrong sign or order in the rotations
    // shows up. The same numbers go to the oracle below.
    auto tool = in.tool(0.12, -0.05, 0.31);
    testing::internal::CaptureStdout();
    // Angles, base time and fixes come before the SLAM rows, because reading those rows uses all
    // three.
    tool->read_motor_data();
    tool->read_base_time();
    tool->read_rtk_trajectory();
    tool->read_slam_trajectory();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "> Cur data motor version " + std::to_string(version) + "\r\n");
    ASSERT_EQ(tool->slam_list().size(), 3000u);
    const ql_test::CommandResult oracle = ql_test::runPythonCode(
        kAntennaOracle, {in.path("basetime.txt"), in.path("loop_markinfo.txt"), std::to_string(version), "0.12", "-0.05", "0.31"});
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
    std::istringstream expected(oracle.out);
    double worst = 0;
    for (const Trajectory_point& p : tool->slam_list()) {
      double x = 0, y = 0, z = 0;
      ASSERT_TRUE(expected >> x >> y >> z);
      // The largest error over all rows and axes. Both sides are relative to the first SLAM
      // position, without the lever arm in that origin.
      worst = std::max({worst, std::fabs(p.x - x), std::fabs(p.y - y), std::fabs(p.z - z)});
    }
    EXPECT_LT(worst, 1e-9);
  }
}

TEST(TrajectoryInputs, MissingFilesAndEmptyTrajectoriesFail) {
  // The folder name is UTF-8 with escaped bytes. The f after the second umlaut is written as \x66
  // because a plain f would be read as one more hex digit of the escape before it.
  Inputs in("failures", "f\xC3\xBC\x72 die Pr\xC3\xBC\x66ung");  // a non-ASCII folder
  auto tool = in.tool();
  testing::internal::CaptureStdout();
  // Both trajectory files are missing, yet only the base time file is named: it is read first and
  // its absence ends the run.
  EXPECT_THROW(tool->return_rt_matrix(), Pathalign_error);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "> Error, lost lidar_base_time file: " + in.path("basetime.txt") + "\n");

  in.writeSlam(kBase, {{0, 0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0}});
  testing::internal::CaptureStdout();
  EXPECT_THROW(in.tool()->return_rt_matrix(), Pathalign_error);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "> Error, lost rtk_trajectory file: " + in.path("rtk.txt") + "\n");

  in.writeRtk({{kBase, 0, 0, 0, 1}, {kBase + 1, 1, 0, 0, 2}});
  // Caught by hand instead of with EXPECT_THROW, so that the text of the error can be compared
  // too. Statuses 1 and 2 leave no usable fix although the file exists and has lines.
  try {
    in.tool()->return_rt_matrix();
    ADD_FAILURE() << "no fixed record, yet an alignment";
  } catch (const Pathalign_error& e) {
    EXPECT_STREQ(e.what(), "no fixed RTK record");
  }
  // Read from the non-ASCII folder, but standing still: no length to align.
  in.writeRtk({{kBase, 5, 5, 5}, {kBase + 1, 5, 5, 5}});
  in.writeSlam(kBase, {{0, 1, 1, 1, 0, 0, 0}, {1, 1, 1, 1, 0, 0, 0}});
  // Kept in a variable so that its lists can be looked at after the throw. They are filled, which
  // shows that both files were read from the non-ASCII folder and that the failure came later,
  // from the missing movement.
  auto still = in.tool();
  EXPECT_THROW(still->return_rt_matrix(), Pathalign_error);
  EXPECT_EQ(still->slam_list().size(), 2u);
  EXPECT_EQ(still->rtk_origin(), Eigen::Vector3d(5, 5, 5));
}

}  // namespace
