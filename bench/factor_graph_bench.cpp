// Times the factor-graph layer's incremental solver as the SLAM run uses it:
// a graph of K key frames (prior, drifting odometry, a GNSS factor every 50th
// key frame) is solved once; then each measured update adds one key frame
// with its odometry and a GNSS factor (a warm-started full solve), followed
// by the five empty updates the run makes after a correction; and
// odometry-only key frames, which the solver places by composition.
// Then the IMU window: states every 0.1 s (20 samples at 200 Hz) on a 5 m
// circle at 2 m/s, each with its pose prior, IMU factor and bias random walk,
// solved by one update and one empty update per correction; it reports the
// correction that adds state 6 and state 101, and the three marginal
// covariances (pose, velocity, bias) of state 101.
// Last, the legacy run's IMU preintegration on the same circle: poses at
// 10 Hz with 200 Hz samples, imuPreKey 100, milliseconds per correction
// (graph update and odometry prediction), over 300 corrections, so three
// window restarts are included. Run it on one core (taskset -c N).
//   factor_graph_bench [keys...]   (default: 1000 5000 10000)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

#include "gtsam/BetweenFactor.h"
#include "gtsam/GPSFactor.h"
#include "gtsam/ImuFactor.h"
#include "gtsam/Symbol.h"
#include "gtsam/ISAM2.h"
#include "gtsam/PriorFactor.h"
#include "config/ParamServer.h"
#include "preprocess/IMUPreintegration.h"

namespace {

using namespace gtsam;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Pose3 compose(const Pose3& a, const Pose3& b) {
  const Eigen::Quaterniond q(a.rotation().matrix() * b.rotation().matrix());
  return Pose3(Rot3::Quaternion(q.w(), q.x(), q.y(), q.z()), a.translation() + a.rotation().matrix() * b.translation());
}

// 1 m per key frame on a 1 km circle, climbing slowly.
Pose3 truth(int k) {
  const double a = k * 1e-3;
  return Pose3(Rot3::RzRyRx(0.0, 0.0, a + M_PI / 2), Point3(1000 * std::sin(a), 1000 * (1 - std::cos(a)), 0.01 * k));
}

class Run {
 public:
  // Adds key frame `keys()`: a prior for the first, else odometry from the
  // last (the true motion 2 % long, turning 1e-4 rad too much) with the
  // last estimate moved by it as the initial value, as the run's scan
  // matching gives; and a GNSS factor at the true position when asked.
  void add(bool gnssFix) {
    const int k = keys_++;
    if (k == 0) {
      last_ = truth(0);
      factors_.add(PriorFactor<Pose3>(0, last_, prior_));
    } else {
      const Pose3 rel = truth(k - 1).between(truth(k));
      const Pose3 m(Rot3::RzRyRx(0.0, 0.0, rel.rotation().yaw() + 1e-4), 1.02 * rel.translation());
      factors_.add(BetweenFactor<Pose3>(k - 1, k, m, odom_));
      last_ = compose(last_, m);
    }
    values_.insert(k, last_);
    if (gnssFix) factors_.add(GPSFactor(k, truth(k).translation(), gnss_));
  }
  // Hands the added key frames to the solver.
  bool update() {
    const bool ok = isam_.update(factors_, values_).ok;
    factors_.resize(0);
    values_.clear();
    return ok;
  }
  // The newest key's estimate becomes the start of the next odometry step.
  void follow() { last_ = isam_.calculateEstimate().at<Pose3>(keys_ - 1); }
  bool emptyUpdate() { return isam_.update().ok; }
  int keys() const { return keys_; }

 private:
  NonlinearFactorGraph factors_;
  Values values_;
  ISAM2 isam_;
  int keys_ = 0;
  Pose3 last_;
  SharedNoiseModel prior_ = noiseModel::Diagonal::Variances((Vector(6) << 1e-12, 1e-12, 1e-12, 1e-8, 1e-8, 1e-8).finished());
  SharedNoiseModel odom_ = noiseModel::Diagonal::Variances((Vector(6) << 1e-6, 1e-6, 1e-6, 1e-4, 1e-4, 1e-4).finished());
  SharedNoiseModel gnss_ = noiseModel::Diagonal::Variances(Vector3(4e-4, 4e-4, 2.5e-3));
};

void run(int keys) {
  Run r;
  while (r.keys() < keys) r.add(r.keys() % 50 == 0 && r.keys() > 0);
  auto start = Clock::now();
  const bool setupOk = r.update();
  const double setup_ms = msSince(start);
  r.follow();

  std::vector<double> gnss, empty;
  bool ok = setupOk;
  for (int i = 0; i < 7; ++i) {
    // Four odometry-only key frames, then one with a GNSS fix, as the run's
    // GNSS gating spaces them.
    for (int j = 0; j < 4; ++j) {
      r.add(false);
      ok = r.update() && ok;
      r.follow();
    }
    r.add(true);
    start = Clock::now();
    ok = r.update() && ok;
    gnss.push_back(msSince(start));
    start = Clock::now();
    for (int j = 0; j < 5; ++j) ok = r.emptyUpdate() && ok;
    empty.push_back(msSince(start));
    r.follow();
  }
  std::vector<double> extension;
  for (int i = 0; i < 50; ++i) {
    r.add(false);
    start = Clock::now();
    ok = r.update() && ok;
    extension.push_back(msSince(start));
    r.follow();
  }
  std::printf(
      "%6d key frames: first solve %8.1f ms | GNSS update median %7.2f ms, max %7.2f ms | 5 empty updates %6.3f ms | "
      "odometry extension median %7.4f ms%s\n",
      keys, setup_ms, median(gnss), *std::max_element(gnss.begin(), gnss.end()), median(empty), median(extension),
      ok ? "" : "  (an update failed)");
}

// The circle's pose at time t: heading along the motion, turning left.
Pose3 circlePose(double t) {
  const double r = 5.0, w = 0.4;
  return Pose3(Rot3::RzRyRx(0, 0, w * t), Point3(r * std::sin(w * t), r * (1 - std::cos(w * t)), 0));
}

void imuWindow() {
  using namespace symbol_shorthand;
  const double g = 9.81, speed = 2.0, w = 0.4;
  auto params = PreintegrationParams::MakeSharedU(g);
  params->accelerometerCovariance = Eigen::Matrix3d::Identity() * 0.01 * 0.01;
  params->gyroscopeCovariance = Eigen::Matrix3d::Identity() * 0.001 * 0.001;
  params->integrationCovariance = Eigen::Matrix3d::Identity() * 1e-4 * 1e-4;
  const imuBias::ConstantBias zero;
  const SharedNoiseModel poseNoise = noiseModel::Isotropic::Sigma(6, 0.001);
  const Vector walk = (Vector(6) << 0.01, 0.01, 0.01, 0.001, 0.001, 0.001).finished();
  ISAM2 isam;
  NonlinearFactorGraph f;
  Values v;
  f.add(PriorFactor<Pose3>(X(0), circlePose(0), noiseModel::Isotropic::Sigma(6, 0.01)));
  f.add(PriorFactor<Vector3>(V(0), Vector3(speed, 0, 0), noiseModel::Isotropic::Sigma(3, 100)));
  f.add(PriorFactor<imuBias::ConstantBias>(B(0), zero, noiseModel::Isotropic::Sigma(6, 0.001)));
  v.insert(X(0), circlePose(0));
  v.insert(V(0), Vector3(speed, 0, 0));
  v.insert(B(0), zero);
  isam.update(f, v);
  NavState state(circlePose(0), Vector3(speed, 0, 0));
  double window6_ms = 0, window101_ms = 0;
  for (int k = 1; k <= 101; ++k) {
    PreintegratedImuMeasurements pim(params, zero);
    for (int i = 0; i < 20; ++i) pim.integrateMeasurement(Vector3(0, speed * w, g), Vector3(0, 0, w), 0.005);
    const NavState predicted = pim.predict(state, zero);
    NonlinearFactorGraph fk;
    Values vk;
    fk.add(ImuFactor(X(k - 1), V(k - 1), X(k), V(k), B(k - 1), pim));
    fk.add(BetweenFactor<imuBias::ConstantBias>(B(k - 1), B(k), zero, noiseModel::Diagonal::Sigmas(std::sqrt(pim.deltaTij()) * walk)));
    fk.add(PriorFactor<Pose3>(X(k), circlePose(0.1 * k), poseNoise));
    vk.insert(X(k), circlePose(0.1 * k));
    vk.insert(V(k), predicted.velocity());
    vk.insert(B(k), zero);
    const auto start = Clock::now();
    isam.update(fk, vk);
    isam.update();
    const double ms = msSince(start);
    if (k == 5) window6_ms = ms;
    if (k == 100) window101_ms = ms;
    state = NavState(circlePose(0.1 * k), isam.calculateEstimate().at<Vector3>(V(k)));
  }
  const auto start = Clock::now();
  const bool marginalsOk = isam.marginalCovariance(X(100)).size() > 0 && isam.marginalCovariance(V(100)).size() > 0 &&
                           isam.marginalCovariance(B(100)).size() > 0;
  const double marginals_ms = msSince(start);
  std::printf("IMU window: correction adding state 6 %7.2f ms, adding state 101 %7.2f ms | 3 marginals at 101 states %7.2f ms%s\n",
              window6_ms, window101_ms, marginals_ms, marginalsOk ? "" : "  (a marginal failed)");
}

void legacyImuPreintegration() {
  namespace qm = ql::qlslam_mapper;
  const double g = 9.80665, speed = 2.0, w = 0.4;
  qm::ParamServer& p = *qm::ParamServer::instance();
  p.imuGravity = static_cast<float>(g);
  p.imuAccNoise = 2.0e-3f;
  p.imuGyrNoise = 1.7e-4f;
  p.imuAccBiasN = 1.0e-4f;
  p.imuGyrBiasN = 2.0e-6f;
  p.imuPreKey = 100;
  std::deque<qm::IMU_DATA> samples;
  const int corrections = 300;
  for (int k = 0; k <= 20 * (corrections + 2); ++k) {
    qm::IMU_DATA s;
    s.timestamp = k * 0.005;
    s.orientation[3] = 1.0;
    s.linear_acceleration[1] = static_cast<float>(speed * w);
    s.linear_acceleration[2] = static_cast<float>(g);
    s.angular_velocity[2] = static_cast<float>(w);
    samples.push_back(s);
  }
  std::vector<double> ms;
  int succeeded = 0;
  {
    qm::IMUPreintegration imu;
    std::deque<qm::ImuOdometry> odom;
    for (int k = 0; k <= corrections; ++k) {
      const double t = 0.1 * k + 0.0025;
      const Pose3 pose = circlePose(t);
      const Eigen::Quaterniond q(pose.rotation().matrix());
      qm::ScanPose scan;
      scan.timestamp = t;
      scan.x = static_cast<float>(pose.x());
      scan.y = static_cast<float>(pose.y());
      scan.z = static_cast<float>(pose.z());
      scan.orientation = {q.x(), q.y(), q.z(), q.w()};
      odom.clear();
      const auto start = Clock::now();
      const bool ok = imu.correctAndPropagate(scan, samples, t + 0.11, odom);
      if (k == 0) continue;  // the start of the graph
      ms.push_back(msSince(start));
      succeeded += ok ? 1 : 0;
    }
  }
  qm::ParamServer::releaseInstance();
  double sum = 0;
  for (const double m : ms) sum += m;
  std::printf(
      "Legacy IMU preintegration (imuPreKey 100): %d corrections, mean %6.3f ms, median %6.3f ms, max %6.3f ms | "
      "%d of %d returned true\n",
      corrections, sum / ms.size(), median(ms), *std::max_element(ms.begin(), ms.end()), succeeded, corrections);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    const int k = std::atoi(argv[i]);
    if (k < 2) {
      std::fprintf(stderr, "usage: factor_graph_bench [key frames (2 or more)...]\n");
      return 64;
    }
    sizes.push_back(k);
  }
  if (sizes.empty()) sizes = {1000, 5000, 10000};
  for (const int k : sizes) run(k);
  imuWindow();
  legacyImuPreintegration();
  return 0;
}
