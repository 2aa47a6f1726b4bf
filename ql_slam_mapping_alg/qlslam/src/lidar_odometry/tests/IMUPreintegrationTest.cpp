// The IMU preintegration of the legacy run: the start of the graph, the
// restart on a changed reset marker, the accuracy of the optimised velocity
// and of the predicted odometry on the survey generator's IMU model, the
// failures that restart the graph, the time-step rules of the integration,
// and the bounded window against an unbounded one.
#include "preprocess/IMUPreintegration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "gtsam/Symbol.h"
#include "survey_synth/ImuSynth.h"
#include "survey_synth/Trajectory.h"

namespace imupre_test {

using ql::qlslam_mapper::IMU_DATA;
using ql::qlslam_mapper::ImuOdometry;
using ql::qlslam_mapper::IMUPreintegration;
using ql::qlslam_mapper::ParamServer;
using ql::qlslam_mapper::ScanPose;

constexpr double kGravity = 9.80665;

// The parameter record with the generator's IMU model (its tuning file's
// values) and the given window bound; released again when the test ends.
class ImuPreintegrationTest : public testing::Test {
 protected:
  void SetUp() override { setParams(100); }
  void TearDown() override { ParamServer::releaseInstance(); }
  static void setParams(int preKey) {
    ParamServer::releaseInstance();
    ParamServer& p = *ParamServer::instance();
    p.imuGravity = static_cast<float>(kGravity);
    p.imuAccNoise = 2.0e-3f;
    p.imuGyrNoise = 1.7e-4f;
    p.imuAccBiasN = 1.0e-4f;
    p.imuGyrBiasN = 2.0e-6f;
    p.imuPreKey = preKey;
  }
};

IMU_DATA imupreSample(double t, const Eigen::Vector3d& acc, const Eigen::Vector3d& gyr) {
  IMU_DATA s;
  s.timestamp = t;
  s.orientation[3] = 1.0;
  for (int i = 0; i < 3; ++i) {
    s.linear_acceleration[i] = static_cast<float>(acc[i]);
    s.angular_velocity[i] = static_cast<float>(gyr[i]);
  }
  return s;
}

ScanPose imuprePose(double t, const Eigen::Vector3d& p, const Eigen::Quaterniond& q, std::uint8_t marker = 0) {
  ScanPose pose;
  pose.timestamp = t;
  pose.x = static_cast<float>(p.x());
  pose.y = static_cast<float>(p.y());
  pose.z = static_cast<float>(p.z());
  pose.orientation.x = q.x();
  pose.orientation.y = q.y();
  pose.orientation.z = q.z();
  pose.orientation.w = q.w();
  pose.resetMarker = marker;
  return pose;
}

// Level motion along x at 1 m/s from x = 0 at t = 0, 200 Hz samples from 0
// to 3 s on the 5 ms grid (index k is at k * 0.005 s).
std::deque<IMU_DATA> imupreLineSamples() {
  std::deque<IMU_DATA> q;
  for (int k = 0; k <= 600; ++k) q.push_back(imupreSample(k * 0.005, {0, 0, kGravity}, {0, 0, 0}));
  return q;
}

ScanPose imupreLinePose(double t, std::uint8_t marker = 0) {
  return imuprePose(t, {t, 0.5, 1.25}, Eigen::Quaterniond::Identity(), marker);
}

// The generator's IMU model (200 Hz, default noise and bias, IMU frame =
// body frame) along a hand-held walk around a 12 m x 6 m block.
struct GeneratedSurvey {
  std::optional<ql::survey::Trajectory> trajectory;
  std::deque<IMU_DATA> samples;
};

GeneratedSurvey imupreGenerated(double t0, double t1) {
  GeneratedSurvey g;
  ql::survey::TrajectoryOptions options;
  options.duration_s = 30.0;
  std::string error;
  g.trajectory = ql::survey::Trajectory::create({{0, 0}, {12, 0}, {12, 6}, {0, 6}}, options, &error);
  EXPECT_TRUE(g.trajectory) << error;
  if (!g.trajectory) return g;
  ql::survey::ImuOptions imu;
  imu.noise = ql::survey::defaultImuNoise();
  imu.gravity_m_s2 = kGravity;
  const ql::survey::ImuSynth synth(*g.trajectory, imu);
  for (const ql::survey::ImuSample& s : synth.generate(t0, t1))
    g.samples.push_back(imupreSample(s.t_s, s.accel_m_s2, s.gyro_rad_s));
  return g;
}

ScanPose imupreTruePose(const ql::survey::Trajectory& trajectory, double t) {
  const ql::survey::Pose p = trajectory.pose(t);
  return imuprePose(t, p.position, p.orientation);
}

std::size_t imupreStates(const IMUPreintegration& imu) { return imu.smoother->calculateEstimate().size() / 3; }

TEST_F(ImuPreintegrationTest, ConstructorLogsItsLinesAndDestructionReadsNoParameter) {
  ParamServer::instance()->imuAccBiasN = 0.25f;
  qlslam_test::QlslamMessageCapture capture;
  auto imu = std::make_unique<IMUPreintegration>();
  const std::vector<qlslam_test::CapturedMessage> lines = capture.messages();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].text.find("IMUPreintegration"), std::string::npos);
  EXPECT_NE(lines[1].text.find("imuAccBiasN:  0.25"), std::string::npos) << lines[1].text;
  EXPECT_NE(lines[2].text.find("Successfully create IMU preintegration!"), std::string::npos);
  EXPECT_EQ(imu->biasWalkSigmas, (gtsam::Vector(6) << 0.25, 0.25, 0.25, 2e-6f, 2e-6f, 2e-6f).finished());
  EXPECT_EQ(imu->stateIndex, 1);
  EXPECT_EQ(imu->lastImuTime, -1.0);
  EXPECT_FALSE(imu->graphReady);
  // The run releases the parameter record before this object goes.
  ParamServer::releaseInstance();
  imu.reset();
}

TEST_F(ImuPreintegrationTest, FirstCallStartsTheGraphAndDropsOlderSamples) {
  IMUPreintegration imu;
  std::deque<IMU_DATA> q = imupreLineSamples();
  std::deque<ImuOdometry> odom;
  EXPECT_FALSE(imu.correctAndPropagate(imupreLinePose(1.0025), q, 1.2, odom));
  EXPECT_TRUE(odom.empty());
  EXPECT_TRUE(imu.graphReady);
  ASSERT_FALSE(q.empty());
  EXPECT_DOUBLE_EQ(q.front().timestamp, 1.005);
  EXPECT_DOUBLE_EQ(imu.lastImuTime, 1.0);
  EXPECT_EQ(imupreStates(imu), 1u);

  // An empty queue fails the start.
  IMUPreintegration empty;
  std::deque<IMU_DATA> none;
  EXPECT_FALSE(empty.correctAndPropagate(imupreLinePose(1.0), none, 1.1, odom));
  EXPECT_FALSE(empty.graphReady);
}

TEST_F(ImuPreintegrationTest, ChangedResetMarkerFailsAndTheNextCallStartsAgainAtItsPose) {
  IMUPreintegration imu;
  std::deque<IMU_DATA> q = imupreLineSamples();
  std::deque<ImuOdometry> odom;
  EXPECT_FALSE(imu.correctAndPropagate(imupreLinePose(1.0), q, 1.11, odom));
  EXPECT_TRUE(imu.correctAndPropagate(imupreLinePose(1.1), q, 1.21, odom));
  odom.clear();
  EXPECT_FALSE(imu.correctAndPropagate(imupreLinePose(1.2, 1), q, 1.31, odom));
  EXPECT_TRUE(odom.empty());
  EXPECT_FALSE(imu.graphReady);
  EXPECT_EQ(imu.resetMarker, 1u);
  EXPECT_EQ(imu.lastImuTime, -1.0);
  EXPECT_FALSE(imu.correctAndPropagate(imupreLinePose(1.3, 1), q, 1.41, odom));
  EXPECT_TRUE(imu.graphReady);
  EXPECT_EQ(imupreStates(imu), 1u);
  EXPECT_NEAR(imu.smoother->calculateEstimate().at<gtsam::Pose3>(gtsam::symbol_shorthand::X(0)).x(), 1.3, 1e-6);
  EXPECT_TRUE(imu.correctAndPropagate(imupreLinePose(1.4, 1), q, 1.51, odom));
}

// Truth poses at 10 Hz from the walk, end time 0.11 s after each pose.
TEST_F(ImuPreintegrationTest, VelocityAndOdometryFollowTheGeneratorsWalk) {
  const double t0 = 4.0;
  GeneratedSurvey g = imupreGenerated(t0 - 0.5, t0 + 3.0);
  ASSERT_TRUE(g.trajectory);
  IMUPreintegration imu;
  std::deque<ImuOdometry> odom;
  double worstVelocity = 0.0, worstPosition = 0.0;
  for (int k = 0; k <= 20; ++k) {
    const double t = t0 + 0.1 * k, end = t + 0.11;
    const ScanPose pose = imupreTruePose(*g.trajectory, t);
    odom.clear();
    const bool ok = imu.correctAndPropagate(pose, g.samples, end, odom);
    if (k == 0) {
      EXPECT_FALSE(ok);
      continue;
    }
    if (k < 10) continue;
    ASSERT_TRUE(ok) << "correction " << k;
    const Eigen::Vector3d v = g.trajectory->kinematics(t).velocity_w;
    worstVelocity = std::max(worstVelocity, (imu.lastVelocity - v).norm());
    ASSERT_FALSE(odom.empty());
    EXPECT_GT(odom.back().timestamp, end);
    for (std::size_t i = 0; i + 1 < odom.size(); ++i) EXPECT_LE(odom[i].timestamp, end);
    const ImuOdometry* ahead = nullptr;
    for (const ImuOdometry& r : odom) {
      EXPECT_EQ(r.z, pose.z);
      if (std::abs(r.timestamp - (t + 0.1)) < 1e-6) ahead = &r;
    }
    ASSERT_NE(ahead, nullptr) << "no record 0.1 s ahead of correction " << k;
    const Eigen::Vector3d p = g.trajectory->pose(ahead->timestamp).position;
    worstPosition = std::max(worstPosition, std::hypot(ahead->x - p.x(), ahead->y - p.y()));
  }
  EXPECT_LT(worstVelocity, 0.05);
  EXPECT_LT(worstPosition, 0.01);
  RecordProperty("worst_velocity_error_m_s", std::to_string(worstVelocity));
  RecordProperty("worst_xy_error_0_1s_m", std::to_string(worstPosition));
}

// Level motion at 1 m/s: started at 1.0 s, corrected at 1.1 and 1.2 s; the
// case spoils the samples or the pose of the call at 1.3 s; the call at
// 1.4 s starts the graph again after a failure and 1.5 s corrects.
TEST_F(ImuPreintegrationTest, FailuresClearTheGraphAndTheNextCallStartsAgain) {
  struct Case {
    const char* name;
    std::function<void(std::deque<IMU_DATA>&)> spoil;
    double jump_m;
    bool result;
    bool logs277;
  };
  const auto eraseBetween = [](std::deque<IMU_DATA>& q, double from, double to) {
    for (auto it = q.begin(); it != q.end();)
      it = it->timestamp > from && it->timestamp < to ? q.erase(it) : it + 1;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"gap of 0.06 s", [&](std::deque<IMU_DATA>& q) { eraseBetween(q, 1.2225, 1.2775); }, 0.0, false, true},
      {"pose jump", [](std::deque<IMU_DATA>&) {}, 20.0, false, false},
      {"NaN sample",
       [&](std::deque<IMU_DATA>& q) {
         for (IMU_DATA& s : q)
           if (std::abs(s.timestamp - 1.25) < 1e-9) s.linear_acceleration[0] = static_cast<float>(nan);
       },
       0.0, false, false},
      {"NaN time",
       [&](std::deque<IMU_DATA>& q) {
         for (IMU_DATA& s : q)
           if (std::abs(s.timestamp - 1.25) < 1e-9) s.timestamp = nan;
       },
       0.0, false, true},
      {"equal times",
       [](std::deque<IMU_DATA>& q) {
         for (auto it = q.begin(); it != q.end(); ++it)
           if (std::abs(it->timestamp - 1.25) < 1e-9) {
             q.insert(it, *it);
             break;
           }
       },
       0.0, true, false},
      {"NaN sample after the correction",
       [&](std::deque<IMU_DATA>& q) {
         for (IMU_DATA& s : q)
           if (std::abs(s.timestamp - 1.35) < 1e-9) s.angular_velocity[2] = static_cast<float>(nan);
       },
       0.0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IMUPreintegration imu;
    std::deque<IMU_DATA> q = imupreLineSamples();
    std::deque<ImuOdometry> odom;
    EXPECT_FALSE(imu.correctAndPropagate(imupreLinePose(1.0), q, 1.11, odom));
    EXPECT_TRUE(imu.correctAndPropagate(imupreLinePose(1.1), q, 1.21, odom));
    EXPECT_TRUE(imu.correctAndPropagate(imupreLinePose(1.2), q, 1.31, odom));
    c.spoil(q);
    ScanPose spoilt = imupreLinePose(1.3);
    spoilt.x += static_cast<float>(c.jump_m);
    odom.clear();
    qlslam_test::QlslamMessageCapture capture;
    EXPECT_EQ(imu.correctAndPropagate(spoilt, q, 1.41, odom), c.result);
    EXPECT_EQ(capture.text().find("IMUPreintegration__line:  277") != std::string::npos, c.logs277) << capture.text();
    if (c.jump_m > 0) EXPECT_GT(imu.lastVelocity.norm(), 30.0);
    for (const ImuOdometry& r : odom) EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.velocity[0]));
    if (c.result) {
      EXPECT_TRUE(imu.graphReady);
      EXPECT_NEAR(imu.lastVelocity.x(), 1.0, 0.05);
      continue;
    }
    EXPECT_FALSE(imu.graphReady);
    EXPECT_EQ(imu.lastImuTime, -1.0);
    EXPECT_FALSE(imu.correctAndPropagate(imupreLinePose(1.4), q, 1.51, odom));
    EXPECT_TRUE(imu.graphReady);
    EXPECT_EQ(imupreStates(imu), 1u);
    EXPECT_TRUE(imu.correctAndPropagate(imupreLinePose(1.5), q, 1.61, odom));
    // The spoilt state (a velocity of 200 m/s, say) does not linger.
    EXPECT_NEAR(imu.lastVelocity.x(), 1.0, 0.05);
  }
}

// Integration up to a time, on a fresh object (lastImuTime -1 unless set).
TEST_F(ImuPreintegrationTest, IntegrationTimeStepRules) {
  struct Case {
    const char* name;
    std::vector<double> times;
    double upTo;
    double lastImuTime;
    bool result;
    double integrated_s;
    std::size_t left;  // samples left in the queue
  };
  const std::vector<Case> cases = {
      // Stops after the pair whose later sample passes the time; the last
      // step ends at the time.
      {"span", {0.0, 0.005, 0.010, 0.015, 0.020}, 0.012, -1.0, true, 0.012, 2},
      {"equal times take 1e-4 s", {0.0, 0.005, 0.005, 0.010, 0.015}, 0.012, -1.0, true, 0.0121, 1},
      {"three samples integrate nothing", {0.0, 0.005, 0.010}, 0.012, -1.0, true, 0.0, 3},
      {"first step from the last integrated time", {0.010, 0.015, 0.020, 0.025}, 0.017, 0.005, true, 0.010 + 0.002, 2},
      {"gap above 0.05 s", {0.0, 0.005, 0.060, 0.065}, 0.07, -1.0, false, 0.005, 3},
      {"step of exactly 0.05 s", {0.0, 0.05, 0.055, 0.060}, 0.07, -1.0, true, 0.06, 1},
      {"time before the front sample", {0.0, 0.005, 0.010, 0.015}, -0.01, -1.0, false, 0.0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IMUPreintegration imu;
    imu.lastImuTime = c.lastImuTime;
    std::deque<IMU_DATA> q;
    for (const double t : c.times) q.push_back(imupreSample(t, {0.5, 0, kGravity}, {0, 0, 0.1}));
    qlslam_test::QlslamMessageCapture capture;
    EXPECT_EQ(imu.addPreintImu(q, c.upTo), c.result);
    EXPECT_NEAR(imu.preintegrator->deltaTij(), c.integrated_s, 1e-12);
    EXPECT_EQ(q.size(), c.left);
    EXPECT_EQ(capture.text().find("IMUPreintegration__line:  277") != std::string::npos, !c.result);
  }
}

// Three samples only at a correction: nothing is integrated, and a pose
// that agrees with that (standing still) corrects.
TEST_F(ImuPreintegrationTest, ThreeSamplesAtACorrectionIntegrateNothingAndSucceed) {
  IMUPreintegration imu;
  std::deque<IMU_DATA> q;
  for (int k = 0; k <= 60; ++k) q.push_back(imupreSample(k * 0.005, {0, 0, kGravity}, {0, 0, 0}));
  const Eigen::Vector3d at(2, 3, 1);
  std::deque<ImuOdometry> odom;
  EXPECT_FALSE(imu.correctAndPropagate(imuprePose(0.1, at, Eigen::Quaterniond::Identity()), q, 0.21, odom));
  EXPECT_TRUE(imu.correctAndPropagate(imuprePose(0.2, at, Eigen::Quaterniond::Identity()), q, 0.31, odom));
  while (q.size() > 3) q.pop_back();
  const std::deque<IMU_DATA> before = q;
  odom.clear();
  EXPECT_TRUE(imu.correctAndPropagate(imuprePose(0.25, at, Eigen::Quaterniond::Identity()), q, 0.36, odom));
  ASSERT_EQ(q.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(q[i].timestamp, before[i].timestamp);
  EXPECT_LT(imu.lastVelocity.norm(), 1e-3);
}

// imuPreKey 5 against an unbounded window on the generator's walk.
TEST_F(ImuPreintegrationTest, BoundedWindowRestartsWithMarginalPriorsAndKeepsTheVelocity) {
  const double t0 = 4.0;
  GeneratedSurvey g = imupreGenerated(t0 - 0.5, t0 + 1.5);
  ASSERT_TRUE(g.trajectory);
  // Both read the one parameter record: the bound is set before each call.
  IMUPreintegration bounded;
  IMUPreintegration unbounded;
  std::deque<IMU_DATA> qb = g.samples, qu = g.samples;
  std::deque<ImuOdometry> ob, ou;
  bool restarted = false;
  for (int k = 0; k <= 10; ++k) {
    const ScanPose pose = imupreTruePose(*g.trajectory, t0 + 0.1 * k);
    const int indexBefore = bounded.stateIndex;
    const gtsam::Pose3 previousPose = bounded.lastPose;
    ob.clear();
    ou.clear();
    ParamServer::instance()->imuPreKey = 5;
    EXPECT_EQ(bounded.correctAndPropagate(pose, qb, pose.timestamp + 0.11, ob), k > 0);
    ParamServer::instance()->imuPreKey = 1000;
    EXPECT_EQ(unbounded.correctAndPropagate(pose, qu, pose.timestamp + 0.11, ou), k > 0);
    EXPECT_LE(imupreStates(bounded), 6u);
    if (k > 0 && indexBefore == 6) {
      restarted = true;
      EXPECT_EQ(bounded.stateIndex, 2);
      EXPECT_EQ(imupreStates(bounded), 2u);
      const gtsam::Pose3 first = bounded.smoother->calculateEstimate().at<gtsam::Pose3>(gtsam::symbol_shorthand::X(0));
      // The new first state is the last state: its pose, priors from its
      // marginals; the new state 1 sits at this call's pose.
      EXPECT_LT((first.translation() - previousPose.translation()).norm(), 1e-3);
      const gtsam::Pose3 second = bounded.smoother->calculateEstimate().at<gtsam::Pose3>(gtsam::symbol_shorthand::X(1));
      EXPECT_NEAR(second.x(), pose.x, 1e-3);
      EXPECT_NEAR(second.y(), pose.y, 1e-3);
      // The marginal priors drop the correlations of pose, velocity and
      // bias: the bounded window's velocity moves by about 1e-3 m/s (0.8 to
      // 1.3e-3 over stretches of this walk), against about 6e-3 m/s that
      // either window is off the true velocity.
      const double truthError = (unbounded.lastVelocity - g.trajectory->kinematics(pose.timestamp).velocity_w).norm();
      EXPECT_LT((bounded.lastVelocity - unbounded.lastVelocity).norm(), 2e-3);
      EXPECT_LT((bounded.lastVelocity - unbounded.lastVelocity).norm(), 0.5 * truthError);
      RecordProperty("velocity_change_at_restart_m_s", std::to_string((bounded.lastVelocity - unbounded.lastVelocity).norm()));
    }
  }
  EXPECT_TRUE(restarted);
  EXPECT_EQ(imupreStates(unbounded), 11u);
}

}  // namespace imupre_test
