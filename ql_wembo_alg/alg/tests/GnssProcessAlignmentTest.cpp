#include "wembo_refine/GnssProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "InputTestSupport.h"

using input_test::LogCapture;

namespace {

constexpr double kBaseTime = 1000.0;
constexpr double kDeg = M_PI / 180.0;

// A trajectory: position and heading (yaw, radians) of the body at a time.
struct TrackPoint {
  Eigen::Vector3d position;
  double yaw;
};
using Track = std::function<TrackPoint(double)>;

struct Scene {
  GnssProcess::PoseList poses;
  std::vector<double> times;
  GnssProcess gnss;
};

// SLAM frame = GNSS frame rotated by true_yaw about z and shifted by
// true_shift. Poses every 0.1 s up to pose_end; fixes every 0.1 s up to
// fix_end whose stamps are time_shift seconds earlier than the true time of
// the position they carry, with Gaussian noise of noise_m.
void build_scene(Scene& scene, const Track& track, double pose_end, double fix_begin, double fix_end,
                 double time_shift, double noise_m, double true_yaw, const Eigen::Vector3d& true_shift,
                 const Eigen::Vector3d& lever) {
  scene.gnss.reset();
  scene.gnss.set_product_type(0);
  scene.gnss.lidar_base_time = kBaseTime;
  scene.gnss.gpsAntennaPos = lever;
  const Eigen::Matrix3d R_true = Eigen::AngleAxisd(true_yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  auto antenna = [&](double t) {
    const TrackPoint p = track(t);
    return Eigen::Vector3d(p.position + Eigen::AngleAxisd(p.yaw, Eigen::Vector3d::UnitZ()) * lever);
  };
  for (int j = 0; j * 0.1 <= pose_end + 1e-9; ++j) {
    const double t = j * 0.1;
    const TrackPoint p = track(t);
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(p.yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    pose.topRightCorner<3, 1>() = p.position;
    scene.poses.push_back(pose);
    scene.times.push_back(t);
  }
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, noise_m);
  for (int k = 0; fix_begin + k * 0.1 <= fix_end + 1e-9; ++k) {
    const double stamp = fix_begin + k * 0.1;
    const Eigen::Vector3d a = antenna(stamp + time_shift);
    Eigen::Vector3d g = R_true.transpose() * (a - true_shift);
    g += Eigen::Vector3d(noise(rng), noise(rng), noise(rng));
    GpsData fix;
    fix.time = kBaseTime + stamp;
    fix.x = static_cast<float>(g.x());
    fix.y = static_cast<float>(g.y());
    fix.z = static_cast<float>(g.z());
    fix.valid = 1;
    scene.gnss.gps_buffer.push_back(fix);
  }
}

// 1 m/s along an arc of radius 30 m, heading along the path.
TrackPoint arc(double t) {
  const double w = 1.0 / 30.0;
  return {Eigen::Vector3d(30.0 * std::sin(w * t), 30.0 * (1.0 - std::cos(w * t)), 0.0), w * t};
}

// At rest for 5 s, then straight at 1 m/s with a heading of 20 degrees.
TrackPoint rest_then_straight(double t) {
  const double s = std::max(0.0, t - 5.0);
  const double h = 20.0 * kDeg;
  return {Eigen::Vector3d(s * std::cos(h), s * std::sin(h), 0.0), h};
}

const Eigen::Vector3d kShift(5.0, -3.0, 0.5);
const Eigen::Vector3d kLever(0.1, 0.05, 0.3);

}  // namespace

TEST(GnssAlignment, RecoversRotationAndTranslation) {
  Scene scene;
  build_scene(scene, arc, 40.0, 0.0, 45.0, 0.0, 0.01, 30.0 * kDeg, kShift, kLever);
  LogCapture log;
  scene.gnss.init_rtk_alignment(scene.poses, scene.times);
  ASSERT_EQ(scene.gnss.gps_initialization_flag, 2) << log.text();
  const Eigen::Matrix4d& P = scene.gnss.enu_slam_trans;
  const double yaw = std::atan2(P(1, 0), P(0, 0));
  EXPECT_NEAR(yaw / kDeg, 30.0, 0.1);
  EXPECT_NEAR((P.topRightCorner<3, 1>() - kShift).norm(), 0.0, 0.03);
  EXPECT_NEAR(scene.gnss.gps_time_offset, 0.0f, 0.01f);
  EXPECT_EQ(scene.gnss.pair1.index, 0);
  EXPECT_EQ(scene.gnss.pair2.index, 400);
  EXPECT_EQ(scene.gnss.gps_index, 0);
  EXPECT_EQ(scene.gnss.motor_index, 0);
  EXPECT_EQ(log.count("rtk init succeeded. time: 40"), 1) << log.text();
  EXPECT_EQ(log.count("rtk get pair_points pair1. time: 0"), 1);
  EXPECT_EQ(log.count("gps_time_offset: "), 1);
}

TEST(GnssAlignment, EstimatesTimeOffsetWithThePartSign) {
  // GNSS stamps 0.1 s early: the offset added to them is +0.1 s.
  Scene scene;
  build_scene(scene, rest_then_straight, 16.0, 0.0, 20.0, 0.1, 0.01, 30.0 * kDeg, kShift, kLever);
  LogCapture log;
  scene.gnss.init_rtk_alignment(scene.poses, scene.times);
  ASSERT_EQ(scene.gnss.gps_initialization_flag, 2) << log.text();
  EXPECT_NEAR(scene.gnss.gps_time_offset, 0.1f, 0.01f) << log.text();
  EXPECT_EQ(log.count("gps_time_offset_temp: "), 1);
  EXPECT_EQ(log.count("calculate gps_time_offset_temp use num : "), 1);
  // About 100 moving poses lie 1 m or more from the origin; most must match.
  const std::string text = log.text();
  const std::string key = "calculate gps_time_offset_temp use num : ";
  const std::size_t at = text.find(key);
  ASSERT_NE(at, std::string::npos);
  EXPECT_GE(std::stoi(text.substr(at + key.size())), 50) << text;
  const double yaw = std::atan2(scene.gnss.enu_slam_trans(1, 0), scene.gnss.enu_slam_trans(0, 0));
  EXPECT_NEAR(yaw / kDeg, 30.0, 0.2);
}

TEST(GnssAlignment, DistanceThresholdsSwitchTheFlag) {
  {
    // The newest pose is still within 10 m: nothing is tried.
    Scene scene;
    build_scene(scene, rest_then_straight, 14.9, 0.0, 20.0, 0.0, 0.0, 0.0, kShift, kLever);
    LogCapture log;
    scene.gnss.init_rtk_alignment(scene.poses, scene.times);
    EXPECT_EQ(scene.gnss.gps_initialization_flag, 0);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(scene.gnss.pair1.index, -1);
    // One more second of driving crosses the gate.
    Scene further;
    build_scene(further, rest_then_straight, 16.0, 0.0, 20.0, 0.0, 0.0, 0.0, kShift, kLever);
    further.gnss.init_rtk_alignment(further.poses, further.times);
    EXPECT_EQ(further.gnss.gps_initialization_flag, 2);
  }
  {
    // Fixes only during the first 8 s: the pairs lie 3 m apart.
    Scene scene;
    build_scene(scene, rest_then_straight, 16.0, 0.0, 8.0, 0.0, 0.0, 0.0, kShift, kLever);
    LogCapture log;
    scene.gnss.init_rtk_alignment(scene.poses, scene.times);
    EXPECT_EQ(scene.gnss.gps_initialization_flag, 1);
    EXPECT_EQ(log.count("before.norm(): "), 1) << log.text();
    EXPECT_EQ(log.count("rtk init failed. time: 16"), 1);
    EXPECT_EQ(scene.gnss.enu_slam_trans, Eigen::Matrix4d::Identity());
  }
  {
    // Only one pose meets a fix.
    Scene scene;
    build_scene(scene, rest_then_straight, 16.0, 7.0, 7.0, 0.0, 0.0, 0.0, kShift, kLever);
    scene.gnss.gps_buffer.push_back(scene.gnss.gps_buffer.back());
    scene.gnss.gps_buffer.back().time += 100.0;
    LogCapture log;
    scene.gnss.init_rtk_alignment(scene.poses, scene.times);
    EXPECT_EQ(scene.gnss.gps_initialization_flag, 1);
    EXPECT_EQ(log.count("get pair_points failed"), 1) << log.text();
  }
  {
    // A time shift of 0.5 s leaves the second pair 0.5 s of motion apart.
    Scene scene;
    build_scene(scene, rest_then_straight, 16.0, 0.0, 20.0, 0.5, 0.0, 0.0, kShift, kLever);
    LogCapture log;
    scene.gnss.init_rtk_alignment(scene.poses, scene.times);
    EXPECT_EQ(scene.gnss.gps_initialization_flag, 1);
    EXPECT_EQ(log.count("rough time offset check failed"), 1) << log.text();
    EXPECT_EQ(scene.gnss.gps_time_offset, 0.0f);
  }
  {
    Scene scene;
    build_scene(scene, rest_then_straight, 16.0, 0.0, 20.0, 0.0, 0.0, 0.0, kShift, kLever);
    scene.gnss.set_product_type(9);
    LogCapture log;
    scene.gnss.init_rtk_alignment(scene.poses, scene.times);
    EXPECT_EQ(scene.gnss.gps_initialization_flag, 1);
    EXPECT_EQ(log.count("mode_cur error: 9"), 1);
  }
}
