#include "survey_synth/Trajectory.h"

#include <algorithm>
#include <cmath>

#include "Random.h"
#include "survey_synth/Scene.h"

namespace ql::survey {

namespace {

// Quintic smoothstep and its integral: speed ramps with continuous
// acceleration, so the IMU sees no jump in specific force.
double smoothStep(double x) { return x * x * x * (10.0 + x * (-15.0 + 6.0 * x)); }
double smoothStepIntegral(double x) { return x * x * x * x * (2.5 + x * (-3.0 + x)); }

struct ModeDefaults {
  double speed, height, bounce, step_hz, ramp_s, spacing_m;
  double roll_rad, pitch_rad, yaw_rad;  // gait sway amplitudes
};

ModeDefaults defaultsFor(WorkMode mode) {
  constexpr double deg = M_PI / 180.0;
  switch (mode) {
    case WorkMode::HandHeld: return {1.2, 1.3, 0.025, 1.8, 2.0, 0.8, 2.0 * deg, 1.5 * deg, 2.0 * deg};
    case WorkMode::Backpack: return {1.1, 1.9, 0.015, 1.7, 2.0, 0.8, 1.0 * deg, 0.5 * deg, 0.5 * deg};
    case WorkMode::Vehicle: return {5.0, 2.1, 0.0, 0.0, 4.0, 2.0, 0.0, 0.0, 0.0};
  }
  return {1.2, 1.3, 0.025, 1.8, 2.0, 0.8, 0.0, 0.0, 0.0};
}

}  // namespace

std::optional<WorkMode> workModeFromName(const std::string& name) {
  if (name == "handheld") return WorkMode::HandHeld;
  if (name == "backpack") return WorkMode::Backpack;
  if (name == "vehicle") return WorkMode::Vehicle;
  return std::nullopt;
}

std::string workModeName(WorkMode mode) {
  switch (mode) {
    case WorkMode::HandHeld: return "handheld";
    case WorkMode::Backpack: return "backpack";
    case WorkMode::Vehicle: return "vehicle";
  }
  return "handheld";
}

double defaultCruiseSpeed(WorkMode mode) { return defaultsFor(mode).speed; }

Eigen::Isometry3d Pose::isometry() const {
  Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
  T.linear() = orientation.toRotationMatrix();
  T.translation() = position;
  return T;
}

std::optional<Trajectory> Trajectory::create(const Scene& scene, const TrajectoryOptions& options,
                                             std::string* error) {
  TrajectoryOptions o = options;
  const ModeDefaults md = defaultsFor(o.mode);
  if (o.speed_m_s <= 0.0) o.speed_m_s = md.speed;
  // A vehicle indoors drives at walking pace.
  if (scene.indoor() && o.mode == WorkMode::Vehicle) o.speed_m_s = std::min(o.speed_m_s, 1.5);
  const double moving = std::max(0.5 * o.duration_s, o.duration_s - o.static_start_s - o.static_end_s);
  const double desired = o.speed_m_s * std::max(moving - std::min(md.ramp_s, moving / 3.0), 0.0);
  return create(scene.routeFor(desired), o, error);
}

std::optional<Trajectory> Trajectory::create(const std::vector<Eigen::Vector2d>& route,
                                             const TrajectoryOptions& options, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Trajectory> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (route.size() < 3) return fail("the route needs at least three waypoints");
  if (!(options.duration_s > 0.0) || !(options.static_start_s >= 0.0) || !(options.static_end_s >= 0.0))
    return fail("the duration must be positive and the standing times not negative");
  TrajectoryOptions o = options;
  // Standing takes at most half of a short survey.
  const double standing = o.static_start_s + o.static_end_s;
  if (standing > 0.5 * o.duration_s) {
    const double f = 0.5 * o.duration_s / standing;
    o.static_start_s *= f;
    o.static_end_s *= f;
  }
  const double moving = o.duration_s - o.static_start_s - o.static_end_s;

  const ModeDefaults md = defaultsFor(options.mode);
  Trajectory tr;
  tr.options_ = o;
  tr.cruise_speed_ = options.speed_m_s > 0.0 ? options.speed_m_s : md.speed;
  tr.height_ = options.height_m > 0.0 ? options.height_m : md.height;
  tr.bounce_ = options.mode == WorkMode::Vehicle ? 0.0 : (options.bounce_m >= 0.0 ? options.bounce_m : md.bounce);
  tr.step_hz_ = md.step_hz;
  tr.ramp_s_ = std::min(md.ramp_s, moving / 3.0);
  detail::Random rnd(detail::mixSeed(options.seed, 2));
  for (double& ph : tr.phase_) ph = rnd.uniform(0.0, 2.0 * M_PI);

  // Control points every spacing_m along the route polygon: a uniform cubic
  // B-spline over them follows the straight legs exactly and rounds the
  // corners over about two spacings.
  const double spacing = md.spacing_m;
  for (std::size_t i = 0; i < route.size(); ++i) {
    const Eigen::Vector2d a = route[i], b = route[(i + 1) % route.size()];
    const double len = (b - a).norm();
    const int n = std::max(1, static_cast<int>(std::ceil(len / spacing)));
    for (int k = 0; k < n; ++k) tr.control_.push_back(a + (b - a) * (static_cast<double>(k) / n));
  }
  if (tr.control_.size() < 4) return fail("the route is too short");
  const int N = static_cast<int>(tr.control_.size());
  double loop = 0.0;
  Eigen::Vector3d prev;
  double yaw;
  tr.curveAt(0.0, &prev, &yaw);
  const int steps = N * 16;
  for (int k = 1; k <= steps; ++k) {
    Eigen::Vector3d p;
    tr.curveAt(static_cast<double>(k) * N / steps, &p, &yaw);
    loop += (p - prev).head<2>().norm();
    prev = p;
  }
  tr.loop_length_ = loop;
  tr.seg_length_ = loop / N;
  const double cruise_time = moving - tr.ramp_s_;
  // Whole laps, so the survey ends where it started; a survey too short for
  // half a lap goes part of the way at cruise speed instead of racing round.
  const double reach = tr.cruise_speed_ * cruise_time / loop;
  tr.laps_ = reach < 0.5 ? reach : static_cast<double>(std::lround(reach));
  // Knot spans per second at cruise.
  tr.cruise_speed_ = tr.laps_ * static_cast<double>(N) / cruise_time;
  return tr;
}

double Trajectory::pathLength() const { return laps_ * loop_length_; }

void Trajectory::curveAt(double u, Eigen::Vector3d* position, double* yaw) const {
  const int N = static_cast<int>(control_.size());
  double uu = std::fmod(u, static_cast<double>(N));
  if (uu < 0) uu += N;
  int i = static_cast<int>(std::floor(uu));
  const double f = uu - i;
  i %= N;
  const double f2 = f * f, f3 = f2 * f;
  const double b[4] = {(1 - f) * (1 - f) * (1 - f) / 6.0, (3 * f3 - 6 * f2 + 4) / 6.0,
                       (-3 * f3 + 3 * f2 + 3 * f + 1) / 6.0, f3 / 6.0};
  const double db[4] = {-(1 - f) * (1 - f) / 2.0, (3 * f2 - 4 * f) / 2.0, (-3 * f2 + 2 * f + 1) / 2.0, f2 / 2.0};
  Eigen::Vector2d p = Eigen::Vector2d::Zero(), dp = Eigen::Vector2d::Zero();
  for (int k = 0; k < 4; ++k) {
    const Eigen::Vector2d& c = control_[static_cast<std::size_t>((i - 1 + k + N) % N)];
    p += b[k] * c;
    dp += db[k] * c;
  }
  *position = Eigen::Vector3d(p.x(), p.y(), 0.0);
  *yaw = std::atan2(dp.y(), dp.x());
}

// Curve parameter (knot spans travelled) at t_s; also the speed as a
// fraction of cruise through *speed_fraction.
static double travelled(double t, double t0, double moving, double ramp, double v, double* speed_fraction) {
  const double tau = t - t0;
  if (tau <= 0.0) {
    *speed_fraction = 0.0;
    return 0.0;
  }
  const double total = v * (moving - ramp);
  if (tau >= moving) {
    *speed_fraction = 0.0;
    return total;
  }
  if (tau < ramp) {
    *speed_fraction = smoothStep(tau / ramp);
    return v * ramp * smoothStepIntegral(tau / ramp);
  }
  if (tau > moving - ramp) {
    const double x = (moving - tau) / ramp;
    *speed_fraction = smoothStep(x);
    return total - v * ramp * smoothStepIntegral(x);
  }
  *speed_fraction = 1.0;
  return v * (0.5 * ramp + (tau - ramp));
}

double Trajectory::arcLengthAt(double t_s) const {
  double g;
  const double moving = options_.duration_s - options_.static_start_s - options_.static_end_s;
  return travelled(t_s, options_.static_start_s, moving, ramp_s_, cruise_speed_, &g) * seg_length_;
}

Pose Trajectory::pose(double t_s) const {
  const double t = std::clamp(t_s, startTime(), endTime());
  const double moving = options_.duration_s - options_.static_start_s - options_.static_end_s;
  double g;
  const double u = travelled(t, options_.static_start_s, moving, ramp_s_, cruise_speed_, &g);
  Eigen::Vector3d p;
  double yaw;
  curveAt(u, &p, &yaw);
  const ModeDefaults md = defaultsFor(options_.mode);
  const double theta = 2.0 * M_PI * step_hz_ * t;
  double roll = 0.0, pitch = options_.pitch_deg * M_PI / 180.0;
  p.z() = height_ + bounce_ * g * std::sin(theta + phase_[0]);
  if (options_.mode != WorkMode::Vehicle) {
    // Gait: one bounce per step, sideways sway once per stride.
    roll = md.roll_rad * g * std::sin(0.5 * theta + phase_[1]);
    pitch += md.pitch_rad * g * std::sin(theta + phase_[2]);
    yaw += md.yaw_rad * g * std::sin(0.5 * theta + phase_[3]);
  }
  Pose out;
  out.t_s = t_s;
  out.position = p;
  out.orientation = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                    Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                    Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX());
  out.orientation.normalize();
  return out;
}

Kinematics Trajectory::kinematics(double t_s) const {
  // Central differences of the pose: the pose is smooth on this scale, and
  // the step keeps the rounding error of the second difference far below
  // any IMU noise (about 1e-8 m/s^2 at 100 m from the origin).
  constexpr double h = 1e-3;
  Kinematics k;
  k.pose = pose(t_s);
  const Pose a = pose(t_s - h), b = pose(t_s + h);
  k.velocity_w = (b.position - a.position) / (2.0 * h);
  k.acceleration_w = (b.position - 2.0 * k.pose.position + a.position) / (h * h);
  Eigen::Quaterniond dq = a.orientation.conjugate() * b.orientation;
  if (dq.w() < 0.0) dq.coeffs() = -dq.coeffs();  // heading wraps at +-pi flip the sign
  const Eigen::AngleAxisd delta(dq);
  k.angular_velocity_b = delta.axis() * (delta.angle() / (2.0 * h));
  if (t_s - h < startTime() || t_s + h > endTime()) {
    // At the ends the pose is clamped and standing still.
    k.velocity_w.setZero();
    k.acceleration_w.setZero();
    k.angular_velocity_b.setZero();
  }
  return k;
}

std::vector<Pose> Trajectory::sample(double rate_hz) const {
  std::vector<Pose> out;
  if (!(rate_hz > 0.0)) return out;
  const auto n = static_cast<long>(std::floor(endTime() * rate_hz + 1e-9)) + 1;
  out.reserve(static_cast<std::size_t>(n));
  for (long k = 0; k < n; ++k) out.push_back(pose(static_cast<double>(k) / rate_hz));
  return out;
}

}  // namespace ql::survey
