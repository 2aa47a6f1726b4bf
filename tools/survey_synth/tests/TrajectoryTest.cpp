/*
 * Checks planned trajectories and the IMU samples derived from them against physical limits rather
 * than stored results. The trajectory tests sample poses and kinematics over time and bound speed,
 * acceleration, height, clearance and path length. The IMU tests then take such a trajectory as
 * ground truth: one integrates noise-free samples back into a path, the other measures bias and
 * noise while the body stands still. Tolerances near 1e-9 mark values that should agree to
 * rounding, wider ones allow for gait, integration error or noise.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "survey_synth/ImuSynth.h"
#include "survey_synth/Scene.h"
#include "survey_synth/Trajectory.h"

namespace ql::survey {
namespace {

Scene makeScene(const std::string& name) {
  SceneOptions o;
  o.preset = name;
  return *Scene::create(o);
}

// Each work mode closes its loop, stands still at both ends, keeps clear of
// every surface, moves at a plausible speed and keeps its height.
TEST(Trajectory, ModesCloseTheirLoopClearOfTheScene) {
  // Duration is in seconds, max_speed in m/s and height in metres; the last two are the expected
  // limits for that preset and mode.
  struct Case {
    const char* preset;
    WorkMode mode;
    double duration, max_speed, height;
  };
  const Case cases[] = {
      {"rooms", WorkMode::HandHeld, 30, 2.5, 1.3},
      {"rooms", WorkMode::Backpack, 60, 2.5, 1.9},
      {"rooms", WorkMode::Vehicle, 40, 2.5, 2.1},
      {"street", WorkMode::HandHeld, 30, 2.8, 1.3},
      {"street", WorkMode::Vehicle, 60, 9.0, 2.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + " " + workModeName(c.mode));
    const Scene scene = makeScene(c.preset);
    TrajectoryOptions o;
    o.mode = c.mode;
    o.duration_s = c.duration;
    std::string error;
    const auto tr = Trajectory::create(scene, o, &error);
    ASSERT_TRUE(tr.has_value()) << error;
    const Pose first = tr->pose(0.0), last = tr->pose(c.duration);
    // Only the horizontal gap counts here; height has its own check in the loop below.
    EXPECT_LT((last.position - first.position).head<2>().norm(), 0.3);
    EXPECT_GT(tr->pathLength(), 20.0);
    // These times must fall inside the standing phases at the default settings: for a 30 s survey
    // they are 0.5, 1.5 and 29.5 s.
    for (double t : {0.5, 1.5, c.duration - 0.5})
      EXPECT_LT(tr->kinematics(t).velocity_w.norm(), 1e-9) << "t=" << t;
    double maxSpeed = 0;
    for (double t = 0; t <= c.duration; t += 0.05) {
      const Kinematics k = tr->kinematics(t);
      maxSpeed = std::max(maxSpeed, k.velocity_w.head<2>().norm());
      ASSERT_GT(scene.distanceToSurface(k.pose.position), 0.3) << "t=" << t;
      ASSERT_NEAR(k.pose.position.z(), c.height, 0.05);
      ASSERT_LT(k.acceleration_w.norm(), 12.0) << "t=" << t;
    }
    EXPECT_LT(maxSpeed, c.max_speed);
    // The lower bound keeps a trajectory that hardly moves from passing the limits above.
    EXPECT_GT(maxSpeed, 0.5);
  }
}

TEST(Trajectory, SameSeedSamePathOtherSeedOtherGait) {
  const Scene scene = makeScene("rooms");
  TrajectoryOptions o;
  o.seed = 3;
  const auto a = Trajectory::create(scene, o), b = Trajectory::create(scene, o);
  o.seed = 4;
  const auto c = Trajectory::create(scene, o);
  ASSERT_TRUE(a && b && c);
  // One seed must reproduce the path bit for bit, so equality is exact; another seed need only
  // shift it by more than 0.1 mm.
  for (double t : {3.0, 10.0, 17.5}) {
    EXPECT_EQ(a->pose(t).position, b->pose(t).position);
    EXPECT_EQ(a->pose(t).orientation.coeffs(), b->pose(t).orientation.coeffs());
    EXPECT_GT((a->pose(t).position - c->pose(t).position).norm(), 1e-4);
  }
}

// A survey of a few seconds (as the read-back tests use) stands for half of
// it and walks part of the route at walking pace instead of racing a lap.
TEST(Trajectory, ShortSurveyWalksPartOfTheRoute) {
  const Scene scene = makeScene("rooms");
  for (double duration : {2.0, 3.0, 6.0}) {
    TrajectoryOptions o;
    o.duration_s = duration;
    const auto tr = Trajectory::create(scene, o);
    ASSERT_TRUE(tr) << duration;
    // A fifth of the duration still lies in the opening stand: 0.4 s of a 2 s survey, 1.2 s of a 6
    // s one.
    EXPECT_LT(tr->kinematics(0.2 * duration).velocity_w.norm(), 1e-9);
    double vmax = 0, amax = 0;
    for (double t = 0; t <= duration; t += 0.01) {
      const Kinematics k = tr->kinematics(t);
      vmax = std::max(vmax, k.velocity_w.head<2>().norm());
      amax = std::max(amax, k.acceleration_w.norm());
    }
    EXPECT_GT(vmax, 0.3) << duration;
    EXPECT_LT(vmax, 2.5) << duration;
    EXPECT_LT(amax, 12.0) << duration;
    // With half the time spent standing, this allows a mean walking speed of 2.4 m/s: a 2 s survey
    // must stay under 2.4 m in its one moving second.
    EXPECT_LT(tr->pathLength(), 1.2 * duration);
  }
}

// A pitched hold tips the forward axis down by the pitch while standing and
// leaves the path itself as it was.
TEST(Trajectory, PitchTipsTheForwardAxisDown) {
  const Scene scene = makeScene("rooms");
  TrajectoryOptions level;
  level.duration_s = 30.0;
  TrajectoryOptions pitched = level;
  pitched.pitch_deg = 25.0;
  const auto a = Trajectory::create(scene, level);
  const auto b = Trajectory::create(scene, pitched);
  ASSERT_TRUE(a && b);
  // Body X is forward and world Z is up, so heading does not affect the z component. At 25 degrees
  // it must be -sin(25°), about -0.423.
  const Eigen::Vector3d forward = b->pose(0.5).orientation * Eigen::Vector3d::UnitX();
  EXPECT_NEAR(forward.z(), -std::sin(25.0 * M_PI / 180.0), 1e-9);
  for (double t : {0.5, 10.0, 20.0})
    EXPECT_LT((a->pose(t).position - b->pose(t).position).norm(), 1e-12) << t;
}

TEST(Trajectory, RejectsUnusableInput) {
  std::string error;
  TrajectoryOptions o;
  // Two waypoints are too few for a loop. The duration cases below use three, leaving the duration
  // as the reason for refusal.
  EXPECT_FALSE(Trajectory::create(std::vector<Eigen::Vector2d>{{0, 0}, {5, 0}}, o, &error));
  EXPECT_FALSE(error.empty());
  for (double bad : {0.0, -1.0}) {
    o.duration_s = bad;
    // Cleared so that the next check sees a message from this call, not a leftover one.
    error.clear();
    EXPECT_FALSE(Trajectory::create(std::vector<Eigen::Vector2d>{{0, 0}, {5, 0}, {5, 5}}, o, &error));
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(workModeFromName("backpack"), WorkMode::Backpack);
  EXPECT_FALSE(workModeFromName("drone").has_value());
}

// Strapdown integration of noise-free IMU samples (IMU turned and set off
// the body origin) must follow the IMU's own path: this catches a wrong
// gravity sign, a rate in the wrong frame or a missing lever-arm term.
TEST(ImuSynth, NoiseFreeSamplesIntegrateBackToTheTrajectory) {
  const Scene scene = makeScene("rooms");
  TrajectoryOptions o;
  o.duration_s = 20;
  const auto tr = Trajectory::create(scene, o);
  ASSERT_TRUE(tr);
  ImuOptions io;
  io.rate_hz = 1000;
  // The offset and the rotation axis have parts along all three axes, so a mistake in any one of
  // them shows up in the result.
  io.body_T_imu = Eigen::Translation3d(0.1, -0.05, 0.2) *
                  Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized());
  const ImuSynth imu(*tr, io);
  const auto samples = imu.generate(0.0, 12.0);
  // 12 s at 1000 Hz makes 12000 intervals, and both end points are sampled.
  ASSERT_EQ(samples.size(), 12001u);

  const Eigen::Isometry3d start = tr->pose(0.0).isometry() * io.body_T_imu;
  Eigen::Matrix3d R = start.linear();
  // Starting from zero velocity is right only because the trajectory begins with a stand.
  Eigen::Vector3d p = start.translation(), v = Eigen::Vector3d::Zero();
  // An accelerometer measures specific force, so gravity is added back after rotating to the world
  // frame; at rest the two cancel.
  const Eigen::Vector3d g(0, 0, -io.gravity_m_s2);
  const double dt = 1.0 / io.rate_hz;
  for (std::size_t k = 0; k + 1 < samples.size(); ++k) {
    const auto& s0 = samples[k];
    const auto& s1 = samples[k + 1];
    const Eigen::Vector3d w = 0.5 * (s0.gyro_rad_s + s1.gyro_rad_s);
    // The gyro rate is in the IMU frame, so the step rotation multiplies on the right. At zero
    // rate there is no axis to normalize; any unit axis with a zero angle gives the identity.
    const Eigen::Matrix3d R1 = R * Eigen::AngleAxisd(w.norm() * dt, w.norm() > 0 ? w.normalized() : Eigen::Vector3d::UnitZ()).toRotationMatrix();
    // Each sample is rotated by the attitude at its own time before averaging, which keeps the
    // error small while the IMU turns.
    const Eigen::Vector3d a = 0.5 * (R * s0.accel_m_s2 + R1 * s1.accel_m_s2) + g;
    // Position is advanced before velocity because it needs the velocity at the start of the step.
    p += v * dt + 0.5 * a * dt * dt;
    v += a * dt;
    R = R1;
  }
  const Eigen::Isometry3d end = tr->pose(12.0).isometry() * io.body_T_imu;
  EXPECT_LT((p - end.translation()).norm(), 0.05);
  EXPECT_LT(Eigen::AngleAxisd(R.transpose() * end.linear()).angle(), 1e-3);
  // The orientation stored in the sample is not integrated, so it must match far more tightly than
  // R does.
  EXPECT_LT(Eigen::AngleAxisd(samples.back().orientation.toRotationMatrix().transpose() * end.linear()).angle(), 1e-9);
}

TEST(ImuSynth, StandingStillReadsGravityPlusBiasAndSetNoise) {
  const Scene scene = makeScene("rooms");
  TrajectoryOptions o;
  // The 25 s stand covers the whole 24 s sampling window, so no motion enters the means or the
  // spread.
  o.static_start_s = 25;
  o.duration_s = 60;
  const auto tr = Trajectory::create(scene, o);
  ASSERT_TRUE(tr);
  ImuOptions io;
  io.rate_hz = 400;
  io.noise.accel_noise_density = 0.002;
  io.noise.gyro_noise_density = 0.0002;
  io.noise.accel_bias = Eigen::Vector3d(0.05, -0.02, 0.03);
  io.noise.gyro_bias = Eigen::Vector3d(0.001, 0.002, -0.003);
  const auto samples = ImuSynth(*tr, io).generate(0.0, 24.0);
  Eigen::Vector3d ma = Eigen::Vector3d::Zero(), mg = Eigen::Vector3d::Zero();
  for (const auto& s : samples) {
    ma += s.accel_m_s2;
    mg += s.gyro_rad_s;
  }
  ma /= samples.size();
  mg /= samples.size();
  // Level at rest: the accelerometer reads +g up.
  EXPECT_LT((ma - (Eigen::Vector3d(0, 0, io.gravity_m_s2) + io.noise.accel_bias)).norm(), 1e-3);
  // Averaging 9601 samples shrinks the per-axis gyro noise from 0.004 to about 0.00004 rad/s,
  // which lets the bias show within this limit.
  EXPECT_LT((mg - io.noise.gyro_bias).norm(), 1e-4);
  double va = 0, vg = 0;
  for (const auto& s : samples) {
    va += (s.accel_m_s2 - ma).squaredNorm();
    vg += (s.gyro_rad_s - mg).squaredNorm();
  }
  // squaredNorm adds up three axes, so dividing by three times the sample count gives the
  // deviation of a single axis.
  const double sa = std::sqrt(va / (3 * samples.size())), sg = std::sqrt(vg / (3 * samples.size()));
  // White noise of a given density has a per-sample deviation of density times the root of the
  // rate: 0.002 * 20 = 0.04 m/s². The measured value may differ by 4 percent.
  EXPECT_NEAR(sa, 0.002 * std::sqrt(400.0), 0.04 * 0.002 * std::sqrt(400.0));
  EXPECT_NEAR(sg, 0.0002 * std::sqrt(400.0), 0.04 * 0.0002 * std::sqrt(400.0));
  // Deterministic for the seed.
  const auto again = ImuSynth(*tr, io).generate(0.0, 24.0);
  // A second generator with the same options must repeat the noise exactly, checked on one sample
  // about 3 s in.
  EXPECT_EQ(again[1234].accel_m_s2, samples[1234].accel_m_s2);
}

}  // namespace
}  // namespace ql::survey
