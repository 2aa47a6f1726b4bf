/*
 * Derives IMU readings from a known trajectory. exact() gives the ideal reading at one time, and
 * generate() samples it at a fixed rate and adds bias, white noise and a slowly drifting bias. The
 * trajectory must outlive the calls that use it if the member is held as a reference, and the same
 * seed and options are needed to repeat a noisy series.
 */
#include "survey_synth/ImuSynth.h"

#include <cmath>

#include "Random.h"
#include "survey_synth/Trajectory.h"

namespace ql::survey {

ImuNoise defaultImuNoise() {
  ImuNoise n;
  n.accel_noise_density = 2.0e-3;
  n.gyro_noise_density = 1.7e-4;
  n.accel_bias = Eigen::Vector3d(0.02, -0.015, 0.01);
  n.gyro_bias = Eigen::Vector3d(0.001, -0.0015, 0.0008);
  n.accel_bias_walk = 1.0e-4;
  n.gyro_bias_walk = 2.0e-6;
  return n;
}

ImuSynth::ImuSynth(const Trajectory& trajectory, const ImuOptions& options)
    : trajectory_(trajectory), options_(options) {}

ImuSample ImuSynth::exact(double t_s) const {
  const Kinematics k = trajectory_.kinematics(t_s);
  const Eigen::Matrix3d R_wb = k.pose.orientation.toRotationMatrix();
  const Eigen::Matrix3d R_bi = options_.body_T_imu.linear();
  const Eigen::Vector3d lever = options_.body_T_imu.translation();
  Eigen::Vector3d accel_w = k.acceleration_w;
  // With a lever arm, rotation adds acceleration that the body origin doesn't have. The central
  // second difference of the IMU's own position includes it.
  if (lever.squaredNorm() > 0.0) {
    // The IMU sits off the body origin: differentiate its own world position.
    constexpr double h = 1e-3;
    const Pose a = trajectory_.pose(t_s - h), b = trajectory_.pose(t_s + h);
    const Eigen::Vector3d pa = a.position + a.orientation * lever;
    const Eigen::Vector3d pb = b.position + b.orientation * lever;
    const Eigen::Vector3d p0 = k.pose.position + k.pose.orientation * lever;
    // Both neighbours must lie inside the trajectory. Within 1 ms of either end the acceleration
    // of the body origin is kept.
    if (t_s - h >= trajectory_.startTime() && t_s + h <= trajectory_.endTime())
      accel_w = (pb - 2.0 * p0 + pa) / (h * h);
  }
  const Eigen::Vector3d gravity_w(0.0, 0.0, -options_.gravity_m_s2);
  const Eigen::Matrix3d R_wi = R_wb * R_bi;
  ImuSample s;
  s.t_s = t_s;
  // Angular velocity is the same at every point of a rigid body, so it only needs turning into the
  // IMU axes; the lever plays no part.
  s.gyro_rad_s = R_bi.transpose() * k.angular_velocity_b;
  // An accelerometer measures acceleration minus gravity: at rest and level it reads +g on the
  // upward axis.
  s.accel_m_s2 = R_wi.transpose() * (accel_w - gravity_w);
  s.orientation = Eigen::Quaterniond(R_wi).normalized();
  return s;
}

std::vector<ImuSample> ImuSynth::generate(double t0_s, double t1_s) const {
  std::vector<ImuSample> out;
  const double rate = options_.rate_hz;
  if (!(rate > 0.0) || t1_s < t0_s) return out;
  // Both ends count, so 1 s at 200 Hz gives 201 samples. The 1e-9 keeps a product such as
  // 199.9999999999 from losing the last one.
  const auto n = static_cast<long>(std::floor((t1_s - t0_s) * rate + 1e-9)) + 1;
  out.reserve(static_cast<std::size_t>(n));
  const ImuNoise& nz = options_.noise;
  detail::Random rnd(detail::mixSeed(options_.seed, 3));
  const double dt = 1.0 / rate;
  // A noise density becomes a deviation per sample by the root of the rate: 2.0e-3 at 200 Hz gives
  // about 0.028 m/s². The bias steps below use the root of dt instead, so their spread over a
  // given time doesn't depend on the rate.
  const double sa = nz.accel_noise_density * std::sqrt(rate);
  const double sg = nz.gyro_noise_density * std::sqrt(rate);
  const double wa = nz.accel_bias_walk * std::sqrt(dt);
  const double wg = nz.gyro_bias_walk * std::sqrt(dt);
  Eigen::Vector3d ba = nz.accel_bias, bg = nz.gyro_bias;
  auto gauss3 = [&](double sigma) -> Eigen::Vector3d {
    if (sigma <= 0.0) return Eigen::Vector3d::Zero();
    // Drawn in separate declarators to fix the order; as constructor arguments the order would be
    // unspecified and a seed might not repeat.
    const double x = rnd.normal(), y = rnd.normal(), z = rnd.normal();
    return Eigen::Vector3d(x, y, z) * sigma;
  };
  for (long k = 0; k < n; ++k) {
    ImuSample s = exact(t0_s + static_cast<double>(k) * dt);
    // The bias is applied before it drifts, so the first sample carries the configured one.
    s.accel_m_s2 += ba + gauss3(sa);
    s.gyro_rad_s += bg + gauss3(sg);
    ba += gauss3(wa);
    bg += gauss3(wg);
    out.push_back(s);
  }
  return out;
}

std::vector<ImuSample> ImuSynth::generate() const {
  return generate(trajectory_.startTime(), trajectory_.endTime());
}

}  // namespace ql::survey
