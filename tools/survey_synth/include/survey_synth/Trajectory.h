#pragma once
// Smooth survey trajectories through a scene's route for each work mode.
// Body frame: x forward, y left, z up; poses map body to world. Times are
// trajectory seconds, 0 at the start of the recording (writers add the
// recording's epoch).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "ql_survey_synth_export.h"

namespace ql::survey {

class Scene;

enum class WorkMode { HandHeld,
                      Backpack,
                      Vehicle };

// "handheld", "backpack", "vehicle"; nullopt for another word.
QL_SURVEY_SYNTH_EXPORT std::optional<WorkMode> workModeFromName(const std::string& name);
QL_SURVEY_SYNTH_EXPORT std::string workModeName(WorkMode mode);
// The mode's cruise speed in m/s, taken when TrajectoryOptions::speed_m_s is 0.
QL_SURVEY_SYNTH_EXPORT double defaultCruiseSpeed(WorkMode mode);

struct QL_SURVEY_SYNTH_EXPORT Pose {
  double t_s = 0.0;
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();  // body to world

  Eigen::Isometry3d isometry() const;
};

// Pose and its derivatives at one time.
struct Kinematics {
  Pose pose;
  Eigen::Vector3d velocity_w = Eigen::Vector3d::Zero();          // m/s, world
  Eigen::Vector3d acceleration_w = Eigen::Vector3d::Zero();      // m/s^2, world, without gravity
  Eigen::Vector3d angular_velocity_b = Eigen::Vector3d::Zero();  // rad/s, body
};

struct TrajectoryOptions {
  WorkMode mode = WorkMode::HandHeld;
  double duration_s = 30.0;
  std::uint64_t seed = 1;
  // Standing still at the start (for IMU initialisation) and at the end;
  // both are shortened in proportion when together they exceed half the
  // duration.
  double static_start_s = 2.0;
  double static_end_s = 1.0;
  // Cruise speed; 0 picks the mode's default (1.2 m/s walking, 1.1 m/s
  // backpack, 5 m/s vehicle). The speed is adjusted so that a whole number of
  // laps of the route fits the moving time, so the trajectory ends where it
  // started; a survey too short for half a lap goes part of the way only.
  double speed_m_s = 0.0;
  // Height of the body origin over the ground; 0 picks the mode's default
  // (1.3 m hand-held, 1.9 m backpack, 2.1 m vehicle).
  double height_m = 0.0;
  // Gait bounce amplitude for the walking modes; negative picks the default
  // (2.5 cm hand-held, 1.5 cm backpack; vehicles do not bounce).
  double bounce_m = -1.0;
  // Constant pitch of the body, degrees, positive nose down: how far the
  // operator tips the device forward (0: held level).
  double pitch_deg = 0.0;
};

class QL_SURVEY_SYNTH_EXPORT Trajectory {
 public:
  // Trajectory along the scene's route. nullopt (and *error) when the route
  // has fewer than three waypoints, the duration is not positive or a
  // standing time is negative.
  static std::optional<Trajectory> create(const Scene& scene, const TrajectoryOptions& options,
                                          std::string* error = nullptr);
  // Same from a bare closed route of (x, y) waypoints.
  static std::optional<Trajectory> create(const std::vector<Eigen::Vector2d>& route,
                                          const TrajectoryOptions& options,
                                          std::string* error = nullptr);

  double startTime() const { return 0.0; }
  double endTime() const { return options_.duration_s; }
  WorkMode mode() const { return options_.mode; }
  const TrajectoryOptions& options() const { return options_; }
  // Length of the path travelled, metres.
  double pathLength() const;

  // Body pose at t_s (clamped to [startTime, endTime]). Twice continuously
  // differentiable in position and once in orientation, so IMU samples drawn
  // from its derivatives integrate back to it.
  Pose pose(double t_s) const;
  Kinematics kinematics(double t_s) const;
  // Poses at rate_hz from startTime to endTime inclusive.
  std::vector<Pose> sample(double rate_hz) const;

 private:
  Trajectory() = default;
  // Position and heading on the ground curve at arc length s.
  void curveAt(double s, Eigen::Vector3d* position, double* yaw) const;
  double arcLengthAt(double t_s) const;

  TrajectoryOptions options_;
  // Periodic uniform cubic B-spline control points (x, y), nearly uniform in
  // arc length; `seg_length_` is the arc length per knot span.
  std::vector<Eigen::Vector2d> control_;
  double seg_length_ = 1.0;
  double loop_length_ = 0.0;
  double laps_ = 1.0;
  double cruise_speed_ = 1.0;
  double ramp_s_ = 1.0;
  double height_ = 1.3;
  double bounce_ = 0.0;
  double step_hz_ = 1.8;
  double phase_[4] = {0, 0, 0, 0};
};

}  // namespace ql::survey
