// The breakpoint worker: work modes per device mode, the motor search at
// both ends, the mounting corrections and the levelling of the pose.
#include "pipeline/Breakpoint.h"

#include "ql_test/SpdlogCapture.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>

namespace {

using mapmerge::Breakpoint;

// Drives the worker with hand-made poses, pose times and motor samples, without any clouds. The
// mode is set first and the working mode after it, because the mode decides which texts are kept.
// The two obtain calls then look for a pose whose time agrees with a motor sample, one from each
// end of the recording, and return it levelled with its index. The expected values follow from the
// inputs, so each case can be checked by hand.
constexpr double kDeg = M_PI / 180.0;

Eigen::Matrix4d rigidPose(const Eigen::Matrix3d& r, const Eigen::Vector3d& t = Eigen::Vector3d::Zero()) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = r;
  m.block<3, 1>(0, 3) = t;
  return m;
}

// Used as rz * rx, the heading is the outer turn, so taking the tilt away from rz(30) * rx(10)
// leaves rz(30).
Eigen::Matrix3d rz(double deg) { return Eigen::AngleAxisd(deg * kDeg, Eigen::Vector3d::UnitZ()).toRotationMatrix(); }
Eigen::Matrix3d rx(double deg) { return Eigen::AngleAxisd(deg * kDeg, Eigen::Vector3d::UnitX()).toRotationMatrix(); }

TEST(Breakpoint, ResetAndWorkModesPerDeviceMode) {
  ql_test::SpdlogCapture log;
  Breakpoint b;
  EXPECT_EQ(log.countLine("Breakpoint::reset()"), 1);
  EXPECT_FALSE(b.succeed);
  EXPECT_EQ(b.mode_ref, M2);
  EXPECT_EQ(b.working_mode_cur, "NULL");
  struct Case {
    int mode;
    const char* text;
    const char* kept;
  };
  const std::vector<Case> cases = {{K7, "hand", "hand"}, {K7, "shoulder", "shoulder"}, {K7, "backpack", "NULL"}, {K7, "onboard", "NULL"}, {M2, "backpack", "backpack"}, {M2, "onboard", "onboard"}, {M2, "hand", "hand"}, {M2, "shoulder", "NULL"}, {7, "hand", "NULL"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + c.text);
    // Back to the starting state, so that a text kept by one case, such as hand for M2, is not
    // still there when the next text is refused.
    b.reset();
    b.set_mode_ref(c.mode);
    // Has to come before the working mode: shoulder is kept under K7 but becomes NULL under M2,
    // the mode that a reset leaves.
    b.set_mode_cur(c.mode);
    b.set_working_mode_ref(c.text);
    b.set_working_mode_cur(c.text);
    EXPECT_EQ(b.working_mode_ref, c.kept);
    EXPECT_EQ(b.working_mode_cur, c.kept);
  }
  EXPECT_EQ(log.countLine("Breakpoint::reset()"), 1 + static_cast<int>(cases.size()));
  // One line for each refused text: backpack and onboard under K7, shoulder under M2, and hand
  // under mode 7.
  EXPECT_EQ(log.countLine("working_mode_ref: NULL"), 4);
}

// Every corrected pose comes out level (z axis vertical) at the position of
// the pose used; the heading depends on the corrections.
TEST(Breakpoint, PosesComeOutLevelWithTheirHeading) {
  struct Case {
    const char* name;
    int mode;
    const char* working_mode;
    Eigen::Matrix3d sensor;
    double motor_angle;
    Eigen::Matrix3d heading;  // expected rotation
  };
  // The first case is tilted by 10 degrees and must lose only the tilt. The two M2 cases have the
  // same sensor pose and motor angle, so the 32.5 degrees between their headings come from the
  // working mode alone.
  const std::vector<Case> cases = {
      {"K7 backpack keeps NULL", K7, "backpack", rz(30) * rx(10), 0.0, rz(30)},
      {"K7 hand", K7, "hand", rz(30), 0.0, rz(30)},
      {"K7 shoulder", K7, "shoulder", rz(-45), 0.0, rz(-45)},
      {"M2 onboard", M2, "onboard", Eigen::Matrix3d::Identity(), 90.0, Eigen::Matrix3d::Identity()},
      {"M2 hand turns 32.5 degrees", M2, "hand", Eigen::Matrix3d::Identity(), 90.0, rz(32.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Breakpoint b;
    b.set_mode_ref(c.mode);
    b.set_working_mode_ref(c.working_mode);
    b.set_mode_cur(c.mode);
    b.set_working_mode_cur(c.working_mode);
    const std::vector<double> times = {0.0, 1.0};
    const std::vector<Eigen::Matrix4d> poses = {rigidPose(c.sensor, {1, 2, 3}), rigidPose(c.sensor, {4, 5, 6})};
    // Motor times include the base time of 100, pose times do not: 101 - 100 meets pose 1 and 100
    // - 100 meets pose 0. Equal angles keep the heading independent of the sample used.
    const std::deque<MotorSample> motors = {{100.0, c.motor_angle}, {101.0, c.motor_angle}};
    Eigen::Matrix4d ref, cur;
    int ref_index = -7, cur_index = -7;
    ASSERT_TRUE(b.obtain_ref_breakpoint_pose(100.0, times, poses, motors, ref, ref_index));
    ASSERT_TRUE(b.obtain_cur_breakpoint_pose(100.0, times, poses, motors, cur, cur_index));
    EXPECT_EQ(ref_index, 1);
    EXPECT_EQ(cur_index, 0);
    EXPECT_EQ(Eigen::Vector3d(ref.block<3, 1>(0, 3)), Eigen::Vector3d(4, 5, 6));
    EXPECT_EQ(Eigen::Vector3d(cur.block<3, 1>(0, 3)), Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(ref.row(3), Eigen::RowVector4d(0, 0, 0, 1));
    for (const Eigen::Matrix4d& p : {ref, cur}) {
      const Eigen::Vector3d z_axis = p.block<3, 1>(0, 2);
      EXPECT_TRUE(z_axis.isApprox(Eigen::Vector3d::UnitZ(), 1e-9)) << p;
      const Eigen::Matrix3d r = p.topLeftCorner<3, 3>();
      EXPECT_TRUE(r.isApprox(c.heading, 1e-9)) << p;
    }
  }
}

// The motor search: a match is a motor time (minus the base time) within
// 0.005 s of a pose time, bounds included; the reference end searches
// backwards and never examines index 0, the current end searches forwards
// and never examines the last index.
TEST(Breakpoint, MotorSearchAtBothEnds) {
  const std::vector<double> times = {0.0, 1.0, 2.0};
  const std::vector<Eigen::Matrix4d> poses(3, Eigen::Matrix4d::Identity());
  struct Case {
    const char* name;
    bool ref;
    std::vector<double> motor_times;
    int index;  // -1: no pose
  };
  // The base time is 0, so motor times compare directly with pose times. In the step back, 7.0
  // meets no pose and 1.0 meets pose 1. With motors 2.0 and 9.0 the current end finds nothing,
  // because 2.0 meets only the last pose.
  const std::vector<Case> cases = {
      {"ref, motor 0.005 s after the last pose", true, {0.0, 2.0 + 0.005}, 2},
      {"ref, motor 0.005 s before the last pose", true, {0.0, 2.0 - 0.005}, 2},
      {"ref, motor just too late", true, {0.0, 2.0051}, -1},
      {"ref, steps back to the middle pose", true, {0.0, 1.0, 7.0}, 1},
      {"ref, only pose 0 would match", true, {-9.0, 0.0}, -1},
      {"ref, only motor 0 would match", true, {2.0, 9.0}, -1},
      {"ref, a single motor sample", true, {2.0}, -1},
      {"cur, motor 0.005 s after the first pose", false, {0.005, 9.0}, 0},
      {"cur, motor 0.005 s before the middle pose", false, {1.0 - 0.005, 9.0}, 1},
      {"cur, only the last pose would match", false, {2.0, 9.0}, -1},
      {"cur, only the last motor would match", false, {-3.0, 1.0}, -1},
      {"cur, a single motor sample", false, {0.0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<MotorSample> motors;
    for (double t : c.motor_times) motors.push_back({t, 0.0});
    Breakpoint b;
    // Starts as zero so that the identity expected after a failed search must have been written by
    // the call.
    Eigen::Matrix4d pose = Eigen::Matrix4d::Zero();
    int index = -7;
    ql_test::SpdlogCapture log;
    const bool found = c.ref ? b.obtain_ref_breakpoint_pose(0.0, times, poses, motors, pose, index)
                             : b.obtain_cur_breakpoint_pose(0.0, times, poses, motors, pose, index);
    EXPECT_EQ(found, c.index >= 0);
    EXPECT_EQ(index, c.index >= 0 ? c.index : -7) << "written only on success";
    if (!found) {
      EXPECT_EQ(pose, Eigen::Matrix4d::Identity());
      EXPECT_EQ(log.countLine(c.ref ? "get_ref_breakpoint_pose = false" : "get_cur_breakpoint_pose = false"), 1);
    }
  }

  // A single pose fails both searches.
  Breakpoint b;
  Eigen::Matrix4d pose;
  int index = -7;
  // Both samples match the single pose exactly, so the failure comes from the index rules: pose 0
  // is also the last one, and each search skips it.
  const std::deque<MotorSample> motors = {{0.0, 0.0}, {0.0, 0.0}};
  EXPECT_FALSE(b.obtain_ref_breakpoint_pose(0.0, {0.0}, {Eigen::Matrix4d::Identity()}, motors, pose, index));
  EXPECT_FALSE(b.obtain_cur_breakpoint_pose(0.0, {0.0}, {Eigen::Matrix4d::Identity()}, motors, pose, index));

  // A mode other than K7 and M2 fails with the mode logged.
  ql_test::SpdlogCapture log;
  b.set_mode_ref(5);
  EXPECT_FALSE(b.obtain_ref_breakpoint_pose(0.0, times, poses, motors, pose, index));
  // The logged line is what proves the mode was refused, since these samples meet only pose 0 and
  // the reference search would return false anyway.
  EXPECT_EQ(log.countLine("mode_ref error: 5"), 1) << log.text();
}

}  // namespace
