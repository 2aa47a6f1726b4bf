/*
 * Builds a scene, a trajectory through it and a sensor rig from one set of survey options, and
 * gives the body's pose at any absolute survey time. The scene is made first because the
 * trajectory is planned against it.
 */
#pragma once
// The scene, trajectory and rig that the generator builds for a set of
// survey options, rebuilt by tests that compare generated data with them.
#include <optional>

#include <Eigen/Geometry>

#include "survey_synth/Scene.h"
#include "survey_synth/SensorRig.h"
#include "survey_synth/SurveyGenerator.h"
#include "survey_synth/Trajectory.h"

namespace survey_test {

using namespace ql::survey;

struct World {
  explicit World(const SurveyOptions& o) {
    SceneOptions so;
    so.preset = o.preset;
    so.seed = o.seed;
    so.moving_objects = o.moving_objects;
    so.duration_s = o.duration_s;
    scene = *Scene::create(so);
    TrajectoryOptions to;
    to.mode = o.mode;
    to.duration_s = o.duration_s;
    to.seed = o.seed;
    to.static_start_s = o.static_start_s;
    to.static_end_s = o.static_end_s;
    // The factor scales the mode's default cruise speed, so 1 keeps it and 0.5 halves it.
    to.speed_m_s = o.speed_factor * defaultCruiseSpeed(o.mode);
    to.pitch_deg = o.pitch_deg;
    trajectory = *Trajectory::create(*scene, to);
    rig = SensorRig::standard(o.device, o.lidar);
    rig.motor = MotorAngle(rig.motor.rateDegPerSec(), o.motor_start_deg);
    epoch = static_cast<double>(o.epoch_s);
  }
  // Takes absolute time on the clock of epoch: with epoch 1000, t = 1012.5 asks the trajectory for
  // 12.5 s. Eigen expects a unit quaternion for the matrix, hence the normalizing.
  Eigen::Isometry3d worldTBody(double t) const {
    const Pose p = trajectory->pose(t - epoch);
    Eigen::Isometry3d w = Eigen::Isometry3d::Identity();
    w.linear() = p.orientation.normalized().toRotationMatrix();
    w.translation() = p.position;
    return w;
  }
  std::optional<Scene> scene;
  std::optional<Trajectory> trajectory;
  SensorRig rig;
  double epoch = 0.0;
};

}  // namespace survey_test
