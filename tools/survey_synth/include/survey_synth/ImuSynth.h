#pragma once
// IMU samples consistent with a trajectory: angular rate and specific force
// (acceleration minus gravity) in the IMU frame, with white noise and a bias
// that starts at a set value and drifts as a random walk.
#include <cstdint>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "ql_survey_synth_export.h"

namespace ql::survey {

class Trajectory;

struct ImuNoise {
  // White noise densities: m/s^2/sqrt(Hz) and rad/s/sqrt(Hz). The standard
  // deviation of one sample is density * sqrt(rate_hz).
  double accel_noise_density = 0.0;
  double gyro_noise_density = 0.0;
  // Bias at the start, IMU frame.
  Eigen::Vector3d accel_bias = Eigen::Vector3d::Zero();  // m/s^2
  Eigen::Vector3d gyro_bias = Eigen::Vector3d::Zero();   // rad/s
  // Bias random walk: m/s^3/sqrt(Hz) and rad/s^2/sqrt(Hz).
  double accel_bias_walk = 0.0;
  double gyro_bias_walk = 0.0;
};

// A consumer-grade default (about what the scanners' MEMS IMUs show).
QL_SURVEY_SYNTH_EXPORT ImuNoise defaultImuNoise();

struct ImuOptions {
  double rate_hz = 200.0;
  ImuNoise noise;  // zero: exact samples
  // Pose of the IMU frame in the body frame (rotation and lever arm).
  Eigen::Isometry3d body_T_imu = Eigen::Isometry3d::Identity();
  double gravity_m_s2 = 9.80665;
  std::uint64_t seed = 1;
};

struct ImuSample {
  double t_s = 0.0;  // trajectory seconds
  Eigen::Vector3d gyro_rad_s = Eigen::Vector3d::Zero();
  Eigen::Vector3d accel_m_s2 = Eigen::Vector3d::Zero();  // specific force
  // World-from-IMU orientation at t_s (the device's own attitude output).
  Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();
};

class QL_SURVEY_SYNTH_EXPORT ImuSynth {
 public:
  ImuSynth(const Trajectory& trajectory, const ImuOptions& options);

  // Noise-free sample at t_s.
  ImuSample exact(double t_s) const;
  // Samples at the options' rate from t0_s (inclusive) while t <= t1_s, with
  // noise and bias; sample k is at t0_s + k / rate_hz. Deterministic for the
  // seed and the same (t0_s, t1_s).
  std::vector<ImuSample> generate(double t0_s, double t1_s) const;
  // Whole trajectory.
  std::vector<ImuSample> generate() const;

 private:
  const Trajectory& trajectory_;
  ImuOptions options_;
};

}  // namespace ql::survey
