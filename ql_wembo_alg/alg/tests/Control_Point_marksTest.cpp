// Marks on scans: which scan a mark is attached to, the motor angle an M2
// mark uses, the pedestal position it gets, and the recomputation from the
// final poses.
#include "wembo_refine/Control_Point.h"

#include <cmath>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "InputTestSupport.h"

using input_test::LogCapture;

namespace {

Eigen::Matrix4d translation(double x, double y, double z) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topRightCorner<3, 1>() = Eigen::Vector3d(x, y, z);
  return m;
}

std::vector<MarkInfo> marksAt(const std::vector<double>& times) {
  std::vector<MarkInfo> marks;
  for (std::size_t i = 0; i < times.size(); ++i) marks.push_back({"P" + std::to_string(i), times[i], 0.0});
  return marks;
}

}  // namespace

TEST(ControlPointMarksOnScans, AttachStrictlyInsideTheScanInterval) {
  // Scan i has pose (i, 0, 0); marks are on the recording clock, base time 100.
  struct Case {
    const char* what;
    std::vector<double> marks;
    std::vector<double> scans;    // relative scan times, one call each (index = position + 1)
    std::vector<double> factors;  // of the attached marks, in order
    std::vector<int> cur_index;
    double last_scan_time;
  };
  const Case cases[] = {
      {"no marks: nothing happens", {}, {1.0, 2.0}, {}, {}, 0.0},
      {"first call: factor t_m / scan_time", {100.25, 101.5}, {1.0, 2.0}, {0.25, 0.5}, {1, 2}, 2.0},
      {"mark at a scan time, and all after it, never attach", {101.0, 102.5}, {1.0, 2.0, 3.0}, {}, {}, 3.0},
      {"two marks in one interval: only the first", {100.2, 100.4, 101.5}, {1.0, 2.0}, {0.2}, {1}, 2.0},
      {"a repeated time attaches nothing", {100.5, 100.75}, {1.0, 1.0}, {0.5}, {1}, 1.0},
      {"a mark in a later interval waits for it", {102.5}, {1.0, 2.0, 4.0}, {0.25}, {3}, 4.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Control_Point cp;
    cp.product_type = 2;
    cp.setBaseTime(100);
    cp.marks = marksAt(c.marks);
    for (std::size_t i = 0; i < c.scans.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      cp.attachMarksToScan(translation(index, 0, 0), translation(index - 1, 0, 0), c.scans[i], index);
    }
    EXPECT_EQ(cp.last_scan_time, c.last_scan_time);
    ASSERT_EQ(cp.attached_marks.size(), c.factors.size());
    ASSERT_EQ(cp.marks_pose.size(), c.factors.size());
    for (std::size_t k = 0; k < c.factors.size(); ++k) {
      const AttachedMark& m = cp.attached_marks[k];
      EXPECT_NEAR(m.factor, c.factors[k], 1e-12);  // t_m is a difference of recording times
      EXPECT_EQ(m.cur_index, c.cur_index[k]);
      EXPECT_EQ(m.prev_index, c.cur_index[k] - 1);
      EXPECT_FLOAT_EQ(cp.marks_pose[k].x(), static_cast<float>(m.prev_index + c.factors[k]));
    }
  }
}

TEST(ControlPointMarksOnScans, MotorAngleOnlyForM2FromTheEnclosingSamples) {
  // Base time 100; the mark at 100.5 is attached to the first scan (0 to 1 s),
  // so the angles belong to recording times 100 (previous) and 101 (current).
  const std::vector<MarkInfo> around_both = {{"", 99.9, 340}, {"", 100.1, 350}, {"", 100.9, 350}, {"", 101.1, 10}};
  struct Case {
    const char* what;
    int product;
    std::vector<MarkInfo> motor;
    double prev_deg, cur_deg;
    std::size_t samples_left;
  };
  const Case cases[] = {
      {"M2: 350 then 10 gives 10; 340 then 350 gives -10", 1, around_both, -10, 10, 2},
      {"M2: 10 then 350 gives -10", 1, {{"", 100.9, 10}, {"", 101.1, 350}}, 0, -10, 2},
      {"M2: one sample", 1, {{"", 100.9, 45}}, 0, 0, 1},
      {"M2: no samples", 1, {}, 0, 0, 0},
      {"M2: every sample after the scan", 1, {{"", 101.5, 30}, {"", 101.6, 40}, {"", 101.7, 50}}, 0, 0, 1},
      {"K7: no motor", 2, around_both, 0, 0, 4},
      {"M4: no motor", 3, around_both, 0, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Control_Point cp;
    cp.product_type = c.product;
    cp.setBaseTime(100);
    cp.marks = marksAt({100.5});
    cp.motor_data.assign(c.motor.begin(), c.motor.end());
    // Lidar mount: turned 90 degrees about z and 0.5 up; pedestal 1 below
    // the motor axis.
    cp.setMountTransforms({0, 0, 0.5}, {0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, -1});
    cp.attachMarksToScan(translation(2, 0, 0), translation(0, 0, 0), 1.0, 1);
    ASSERT_EQ(cp.attached_marks.size(), 1u);
    const AttachedMark& m = cp.attached_marks[0];
    EXPECT_NEAR(m.motor_angle_prev, c.prev_deg, 1e-9);
    EXPECT_NEAR(m.motor_angle_cur, c.cur_deg, 1e-9);
    EXPECT_EQ(cp.motor_data.size(), c.samples_left);

    // By hand: the motor turns the pedestal offset (0, 0, -1) about y by -a
    // to (sin a, 0, -cos a); the mount's z turn maps it to (0, sin a, -cos a).
    auto pedestal = [](double x, double a_deg) {
      const double a = a_deg * M_PI / 180.0;
      return Eigen::Vector3d(x, std::sin(a), 0.5 - std::cos(a));
    };
    const Eigen::Vector3d prev = pedestal(0, c.prev_deg), cur = pedestal(2, c.cur_deg);
    const Eigen::Vector3d got_prev = m.pose_prev.topRightCorner<3, 1>(), got_cur = m.pose_cur.topRightCorner<3, 1>();
    EXPECT_TRUE(got_prev.isApprox(prev, 1e-12)) << got_prev.transpose();
    EXPECT_TRUE(got_cur.isApprox(cur, 1e-12)) << got_cur.transpose();
    EXPECT_TRUE(cp.marks_pose[0].isApprox(((prev + cur) / 2).cast<float>(), 1e-6f)) << cp.marks_pose[0].transpose();
  }
}

TEST(ControlPointMarksOnScans, WrapAngleTakesOneStep) {
  const struct {
    double in, out;
  } cases[] = {{0, 0}, {180, 180}, {-180, -180}, {190, -170}, {-190, 170}, {350, -10}, {540, 180}, {-541, -181}};
  for (const auto& c : cases) EXPECT_EQ(Control_Point::wrapAngle(c.in), c.out) << c.in;
}

// The final poses moved by one rigid motion move every mark with them; the
// stored factors, indices and motor angles are kept.
TEST(ControlPointMarksOnScans, ComputeMarksPoseFollowsTheFinalPoses) {
  Control_Point cp;
  cp.product_type = 1;
  cp.setBaseTime(100);
  cp.marks = marksAt({100.5, 101.25, 105});
  cp.motor_data = {{"", 100.9, 80}, {"", 101.1, 90}, {"", 101.9, 90}, {"", 102.1, 100}};
  cp.setMountTransforms({0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, -1});
  cp.point_pairs.resize(3);
  Control_Point::PoseList poses = {translation(0, 0, 0), translation(2, 0, 0), translation(4, 0, 0)};
  for (int i = 1; i < 3; ++i) cp.attachMarksToScan(poses[i], poses[i - 1], i, i);
  ASSERT_EQ(cp.marks_pose.size(), 2u);
  const std::vector<Eigen::Vector3f> attached = cp.marks_pose;

  const Eigen::Affine3d motion = Eigen::Translation3d(10.5, -5.25, 2) * Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ());
  Control_Point::PoseList moved;
  for (const auto& p : poses) moved.push_back(motion.matrix() * p);
  cp.correspondence_ready = true;
  cp.index_TruthValue = {0, -1};
  LogCapture log;
  testing::internal::CaptureStdout();
  cp.computeMarksPose(moved);
  const std::string out = testing::internal::GetCapturedStdout();
  for (std::size_t i = 0; i < 2; ++i) {
    const Eigen::Vector3f want = (motion * attached[i].cast<double>()).cast<float>();
    EXPECT_TRUE(cp.marks_pose[i].isApprox(want, 1e-5f)) << cp.marks_pose[i].transpose() << " vs " << want.transpose();
    EXPECT_EQ(cp.point_pairs[i].measured_x, cp.marks_pose[i].x());
    EXPECT_EQ(cp.point_pairs[i].measured_z, cp.marks_pose[i].z());
  }
  EXPECT_EQ(cp.attached_marks[1].factor, 0.25);
  EXPECT_EQ(cp.attached_marks[1].motor_angle_cur, 100);
  EXPECT_NE(out.find("[WEMBO][INFO]  trans_PEDESTALtoControlPoints = "), std::string::npos) << out;
  EXPECT_EQ(log.count("marks_pose.x: "), 2);

  // Plain translations give positions whose four-decimal log is known. The
  // first mark has motor angles 0 (no sample pair encloses 100 s) and 90
  // (80 to 90 encloses 101 s): pedestal points (1, 1, 0) and (4, 1, 1), half
  // way between them (2.5, 1, 0.5).
  LogCapture plain;
  cp.computeMarksPose({translation(1, 1, 1), translation(3, 1, 1), translation(5, 1, 1)});
  EXPECT_EQ(plain.count("marks_pose.x: 2.5000 marks_pose.y: 1.0000 marks_pose.z: 0.5000"), 1) << plain.text();

  // A pose list that lacks a stored index leaves that mark where it was.
  const std::vector<Eigen::Vector3f> before = cp.marks_pose;
  cp.computeMarksPose({translation(7, 7, 7), translation(8, 8, 8)});
  EXPECT_FALSE(cp.marks_pose[0].isApprox(before[0]));
  EXPECT_EQ(cp.marks_pose[1], before[1]);
}

TEST(ControlPointMarksOnScans, MarksResultNamesEveryMarkAndPlacesTheAttached) {
  Control_Point cp;
  cp.product_type = 2;
  cp.marks = marksAt({0.5, 1.5, 5, 6, 7});
  std::vector<Eigen::Vector3f> points{{9, 9, 9}};
  std::vector<std::string> names{"stale"};
  EXPECT_FALSE(cp.getMarksResult(points, names));
  EXPECT_EQ(names.size(), 5u);
  EXPECT_TRUE(points.empty());

  for (int i = 1; i <= 2; ++i) cp.attachMarksToScan(translation(i, 0, 0), translation(i - 1, 0, 0), i, i);
  EXPECT_TRUE(cp.getMarksResult(points, names));
  EXPECT_EQ(names, (std::vector<std::string>{"P0", "P1", "P2", "P3", "P4"}));
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0], Eigen::Vector3f(0.5f, 0, 0));
  EXPECT_EQ(points[1], Eigen::Vector3f(1.5f, 0, 0));
}
