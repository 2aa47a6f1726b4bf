/*
 * Holds back scans until enough IMU samples have been averaged, then passes them through, and
 * supplies the rotation helpers for gravity alignment. While init_pending is set, process feeds
 * each measurement to average_samples, which updates the running means and the time span that
 * sample_rate_hz reads. Once the count is reached, later scans are copied straight to the output.
 * Calling reset starts the averaging again.
 */
#include "frontend/ImuProcess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <Eigen/Geometry>
#include <spdlog/spdlog.h>

namespace {

// Copies the scan with its header, size, density flag and sensor pose.
void pass_scan(const SyncedMeasurement& meas, const ImuProcess::Cloud::Ptr& out) {
  if (out) *out = *meas.lidar;
}

}  // namespace

void ImuProcess::process(const SyncedMeasurement& meas, const Cloud::Ptr& out) {
  if (!imu_en) {
    // Without IMU the first scan of a run only opens it.
    if (first_call) {
      // The opening call is used up even when its measurement carries no scan, since the scan is
      // checked only afterwards.
      first_call = false;
      return;
    }
    if (!meas.lidar) {
      spdlog::info("IMU stage: measurement without a scan skipped");
      return;
    }
    scan_passed = true;
    pass_scan(meas, out);
    return;
  }
  if (meas.imu.empty()) return;
  if (!meas.lidar) {
    spdlog::info("IMU stage: measurement without a scan skipped");
    return;
  }
  if (init_pending) {
    average_samples(meas, sample_count);
    // The count starts at 1, so with 20 samples per measurement the fifth call brings it to 101
    // and ends the averaging. That call's scan is passed on, but scan_passed is set only from the
    // next one.
    if (sample_count > 100) {
      init_pending = false;
      pass_scan(meas, out);
    }
    return;
  }
  scan_passed = true;
  pass_scan(meas, out);
}

// process hands in sample_count itself as n, so the running count survives between calls.
void ImuProcess::average_samples(const SyncedMeasurement& meas, int32_t& n) {
  std::printf("IMU Initializing: %.1f %%\n", static_cast<double>(n) / 100.0 * 100.0);
  if (meas.imu.empty()) return;
  if (first_call) {
    mean_acc = Eigen::Vector3d(0.0, 0.0, -1.0);
    mean_gyro.setZero();
    init_pending = true;
    sample_count = 1;
    n = 1;
    first_call = false;
    const ImuSample& front = meas.imu.front();
    mean_acc = Eigen::Vector3d(front.acc[0], front.acc[1], front.acc[2]);
    mean_gyro = Eigen::Vector3d(front.gyro[0], front.gyro[1], front.gyro[2]);
  }
  for (const ImuSample& s : meas.imu) {
    const Eigen::Vector3d acc(s.acc[0], s.acc[1], s.acc[2]);
    const Eigen::Vector3d gyro(s.gyro[0], s.gyro[1], s.gyro[2]);
    // Running mean in which n already counts the current sample: a mean of 2 after two samples (n
    // = 3) and a new value of 5 give 2 + 3/3 = 3. With n = 1 the sample replaces the mean
    // entirely, so neither the seed above nor the default left by reset carries any weight.
    mean_acc += (acc - mean_acc) / static_cast<double>(n);
    mean_gyro += (gyro - mean_gyro) / static_cast<double>(n);
    n += 1;
    if (timed_samples == 0) {
      first_sample_time = last_sample_time = s.time;
      // Samples with a repeated or earlier time still enter the means but are left out of the
      // rate, which needs rising times.
      timed_samples = 1;
    } else if (s.time > last_sample_time) {
      last_sample_time = s.time;
      ++timed_samples;
    }
  }
  // Unlike the running means, this covers the samples of the current call only and overwrites the
  // previous result.
  if (average_orientation) {
    std::array<double, 4> sum{};
    for (const ImuSample& s : meas.imu)
      for (std::size_t k = 0; k < 4; ++k) sum[k] += s.orientation[k];
    for (std::size_t k = 0; k < 4; ++k) mean_orientation[k] = sum[k] / static_cast<double>(meas.imu.size());
  }
}

// first_call stays false, so the next averaging starts from these defaults instead of seeding
// itself, and its first sample overwrites them.
void ImuProcess::reset() {
  mean_acc = Eigen::Vector3d(0.0, 0.0, -1.0);
  mean_gyro.setZero();
  init_pending = true;
  sample_count = 1;
  timed_samples = 0;
}

double ImuProcess::sample_rate_hz() const {
  const double span = last_sample_time - first_sample_time;
  if (timed_samples < 2 || !(span > 0.0)) return 0.0;
  // N samples enclose N - 1 intervals: 101 samples over 0.5 s give 200 Hz.
  return std::round(static_cast<double>(timed_samples - 1) / span);
}

void ImuProcess::gravity_alignment_rotation(const Eigen::Vector3d& v, Eigen::Matrix3d& rot) const {
  ::gravity_alignment_rotation(v, gravity, rot);
}

// Takes the axis from the cross product v × g and the angle from the arc cosine, then builds the
// matrix with rotvec_to_matrix. For v = (1, 0, 0) and g = (0, 1, 0) the axis is z and the angle
// π/2, which turns x into y.
void gravity_alignment_rotation(const Eigen::Vector3d& v, const Eigen::Vector3d& g, Eigen::Matrix3d& rot) {
  const double v_norm = v.norm();
  const double g_norm = g.norm();
  if (!(v_norm > 0.0) || !(g_norm > 0.0)) {
    // No direction to align: a zero (or non-finite) vector keeps the frame.
    spdlog::info("gravity alignment without a direction: identity used");
    rot.setIdentity();
    return;
  }
  Eigen::Matrix3d h;
  h << 0.0, g.z(), -g.y(),
      -g.z(), 0.0, g.x(),
      g.y(), -g.x(), 0.0;
  const Eigen::Vector3d hv = h * v;  // v × g
  const double align_norm = hv.norm() / v_norm / g_norm;
  const double align_cos = g.dot(v) / g_norm / v_norm;
  // align_norm is the sine of the angle, which vanishes at both 0° and 180°; the sign of the
  // cosine tells the two apart.
  if (align_norm < 1e-6) {
    if (align_cos > 1e-6) {
      rot.setIdentity();
      return;
    }
    // Opposite directions: a half turn about an axis perpendicular to g. The
    // negated identity would be a reflection (determinant -1), not a rotation.
    const Eigen::Vector3d gu = g / g_norm;
    Eigen::Index least = 0;
    gu.cwiseAbs().minCoeff(&least);  // the coordinate axis least aligned with g
    // Choosing the least aligned axis keeps the cross product well away from zero. For g along -z,
    // taking x gives the axis -y and the matrix diag(-1, 1, -1), which maps +z to -z.
    const Eigen::Vector3d axis = gu.cross(Eigen::Vector3d::Unit(least)).normalized();
    rot = 2.0 * axis * axis.transpose() - Eigen::Matrix3d::Identity();
    return;
  }
  // Rounding can push the cosine slightly past 1, where acos would return NaN, hence the clamp.
  const Eigen::Vector3d a = hv / hv.norm() * std::acos(std::max(-1.0, std::min(1.0, align_cos)));
  rot = rotvec_to_matrix(a.x(), a.y(), a.z());
}

Eigen::Matrix3d rotvec_to_matrix(double x, double y, double z) {
  const double theta = std::sqrt(x * x + y * y + z * z);
  // The negated comparison also sends a NaN angle to the identity.
  if (!(theta > 1e-5)) return Eigen::Matrix3d::Identity();
  const Eigen::Vector3d k(x / theta, y / theta, z / theta);
  Eigen::Matrix3d kx;
  kx << 0.0, -k.z(), k.y(),
      k.z(), 0.0, -k.x(),
      -k.y(), k.x(), 0.0;
  // Rodrigues' formula on the unit axis k.
  return Eigen::Matrix3d::Identity() + std::sin(theta) * kx + (1.0 - std::cos(theta)) * kx * kx;
}

void so3_log_quaternion(Eigen::Vector3d& out, double w, const Eigen::Vector3d& v, double scale, bool periodic) {
  double n = v.norm();
  if (n < 1e-11) {
    if (!periodic && w < 0.0) {
      // Near a half turn the direction of v is all that is left: keep only its
      // dominant axis (lowest index on ties).
      int k = 0;
      for (int i = 1; i < 3; ++i)
        if (std::fabs(v[i]) > std::fabs(v[k])) k = i;
      const double m = std::fabs(v[k]);
      out.setZero();
      out[k] = scale * std::atan2(m, w);
      return;
    }
    // The floor avoids 0/0 below; a zero v then yields a zero result.
    n = 1e-11;
  }
  // atan(n / w) changes sign with w, so (w, v) and (-w, -v) give the same vector; atan2 tells them
  // apart. With w = n = 0.707 both give π/4, and scale 2 turns that into the full angle π/2.
  const double t = periodic ? std::atan(n / w) : std::atan2(n, w);
  out = scale * t / n * v;
}
