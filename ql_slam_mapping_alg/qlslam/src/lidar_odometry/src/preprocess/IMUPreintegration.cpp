#include "preprocess/IMUPreintegration.h"

#include <algorithm>
#include <cmath>

#include "config/ParamServer.h"
#include "gtsam/BetweenFactor.h"
#include "gtsam/ImuFactor.h"
#include "gtsam/PreintegrationParams.h"
#include "gtsam/PriorFactor.h"
#include "gtsam/Rot3.h"
#include "gtsam/Symbol.h"
#include "util/common_functions.h"
#include "util/qlslam_log.h"

namespace ql::qlslam_mapper {

namespace {

// Largest time step between two samples; a longer one means samples are
// missing.
constexpr double kMaxImuStep_s = 0.05;
// Step taken for two samples of the same time.
constexpr double kZeroImuStep_s = 1e-4;

// The mean of a pair of samples: each sum in single precision, halved in
// double precision and rounded back to single precision.
IMU_DATA imuPairMean(const IMU_DATA& a, const IMU_DATA& b) {
  IMU_DATA m = b;
  for (int i = 0; i < 3; ++i) {
    const float acc = a.linear_acceleration[i] + b.linear_acceleration[i];
    const float gyr = a.angular_velocity[i] + b.angular_velocity[i];
    m.linear_acceleration[i] = static_cast<float>(acc * 0.5);
    m.angular_velocity[i] = static_cast<float>(gyr * 0.5);
  }
  return m;
}

void integrateSample(gtsam::PreintegratedImuMeasurements& pim, const IMU_DATA& s, double dt) {
  pim.integrateMeasurement(
      gtsam::Vector3(s.linear_acceleration[0], s.linear_acceleration[1], s.linear_acceleration[2]),
      gtsam::Vector3(s.angular_velocity[0], s.angular_velocity[1], s.angular_velocity[2]), dt);
}

// A step outside [0, 0.05] s, or one that is not a number, fails.
bool imuStepOutOfRange(double dt) { return !(dt >= 0.0 && dt <= kMaxImuStep_s); }

bool biasFinite(const gtsam::imuBias::ConstantBias& b) {
  return b.accelerometer().allFinite() && b.gyroscope().allFinite();
}

}  // namespace

IMUPreintegration::IMUPreintegration() {
  QLSLAM_LOG << "IMUPreintegration";
  paramServer = ParamServer::instance();
  const ParamServer& p = *paramServer;
  QLSLAM_LOG << "imuAccBiasN: " << p.imuAccBiasN;

  poseNoiseAtStart = gtsam::noiseModel::Diagonal::Sigmas((gtsam::Vector(6) << 1e-2, 1e-2, 1e-2, 1e-2, 1e-2, 1e-2).finished());
  velocityNoiseAtStart = gtsam::noiseModel::Isotropic::Sigma(3, 100.0);
  biasNoiseAtStart = gtsam::noiseModel::Isotropic::Sigma(6, 1e-3);
  lidarPoseNoise = gtsam::noiseModel::Isotropic::Sigma(6, 1e-3);
  biasWalkSigmas = (gtsam::Vector(6) << p.imuAccBiasN, p.imuAccBiasN, p.imuAccBiasN, p.imuGyrBiasN, p.imuGyrBiasN,
                    p.imuGyrBiasN)
                       .finished();

  // Navigation frame with z up; covariances of the continuous-time noise.
  auto params = gtsam::PreintegrationParams::MakeSharedU(p.imuGravity);
  params->accelerometerCovariance = Eigen::Matrix3d::Identity() * std::pow(p.imuAccNoise, 2);
  params->gyroscopeCovariance = Eigen::Matrix3d::Identity() * std::pow(p.imuGyrNoise, 2);
  params->integrationCovariance = Eigen::Matrix3d::Identity() * std::pow(1e-4, 2);
  preintegrator = std::make_unique<gtsam::PreintegratedImuMeasurements>(params, gtsam::imuBias::ConstantBias());

  QLSLAM_LOG << "Successfully create IMU preintegration!";
}

IMUPreintegration::~IMUPreintegration() = default;

void IMUPreintegration::restartGraph() {
  gtsam::ISAM2Params params;
  params.relinearizeThreshold = 0.1;
  params.relinearizeSkip = 1;
  smoother = std::make_unique<gtsam::ISAM2>(params);
  pendingFactors = gtsam::NonlinearFactorGraph();
  pendingValues.clear();
}

bool IMUPreintegration::flushPending() {
  const bool ok = smoother->update(pendingFactors, pendingValues).ok;
  pendingFactors.resize(0);
  pendingValues.clear();
  return ok;
}

bool IMUPreintegration::fail() {
  graphReady = false;
  lastImuTime = -1.0;
  return false;
}

bool IMUPreintegration::correctAndPropagate(const ScanPose& pose, std::deque<IMU_DATA>& imuOptQueue, double endTime,
                                            std::deque<ImuOdometry>& odomQueue) {
  // Inside the function: the library's units compile in unity batches.
  using gtsam::symbol_shorthand::B;
  using gtsam::symbol_shorthand::V;
  using gtsam::symbol_shorthand::X;
  correctionZ = pose.z;
  correctionTime = pose.timestamp;
  const gtsam::Pose3 lidarPose(
      gtsam::Rot3::Quaternion(static_cast<float>(pose.orientation.w), static_cast<float>(pose.orientation.x),
                              static_cast<float>(pose.orientation.y), static_cast<float>(pose.orientation.z)),
      gtsam::Point3(pose.x, pose.y, pose.z));

  if (pose.resetMarker != resetMarker) {
    resetMarker = pose.resetMarker;
    return fail();
  }

  if (!graphReady) {
    restartGraph();
    if (imuOptQueue.empty()) return fail();
    // A sample whose time is not a number goes as well: kept at the front,
    // it would stop this drop and every later integration would start
    // from samples older than the pose.
    while (!imuOptQueue.empty() && !(imuOptQueue.front().timestamp >= correctionTime)) {
      if (std::isfinite(imuOptQueue.front().timestamp)) lastImuTime = imuOptQueue.front().timestamp;
      imuOptQueue.pop_front();
    }
    lastPose = lidarPose;
    lastVelocity = gtsam::Vector3::Zero();
    lastBias = gtsam::imuBias::ConstantBias();
    pendingFactors.add(gtsam::PriorFactor<gtsam::Pose3>(X(0), lastPose, poseNoiseAtStart));
    pendingFactors.add(gtsam::PriorFactor<gtsam::Vector3>(V(0), lastVelocity, velocityNoiseAtStart));
    pendingFactors.add(gtsam::PriorFactor<gtsam::imuBias::ConstantBias>(B(0), lastBias, biasNoiseAtStart));
    pendingValues.insert(X(0), lastPose);
    pendingValues.insert(V(0), lastVelocity);
    pendingValues.insert(B(0), lastBias);
    if (!flushPending()) return fail();
    preintegrator->resetIntegrationAndSetBias(lastBias);
    stateIndex = 1;
    graphReady = true;
    return false;
  }

  if (stateIndex > paramServer->imuPreKey) {
    // Bound the graph: start again with the last state as the new first
    // state, its marginal uncertainty as its priors. The first state keeps
    // the last state's pose (lastPose, the previous correction's pose): put
    // at this correction's pose, it would contradict the IMU factor to the
    // state added below at the same pose and drag the velocity away from
    // the motion the samples show.
    const int k = stateIndex;
    const gtsam::Matrix poseCov = smoother->marginalCovariance(X(k - 1));
    const gtsam::Matrix velocityCov = smoother->marginalCovariance(V(k - 1));
    const gtsam::Matrix biasCov = smoother->marginalCovariance(B(k - 1));
    if (poseCov.size() == 0 || velocityCov.size() == 0 || biasCov.size() == 0) return fail();
    const auto poseNoise = gtsam::noiseModel::Gaussian::Covariance(poseCov);
    const auto velocityNoise = gtsam::noiseModel::Gaussian::Covariance(velocityCov);
    const auto biasNoise = gtsam::noiseModel::Gaussian::Covariance(biasCov);
    restartGraph();
    pendingFactors.add(gtsam::PriorFactor<gtsam::Pose3>(X(0), lastPose, poseNoise));
    pendingFactors.add(gtsam::PriorFactor<gtsam::Vector3>(V(0), lastVelocity, velocityNoise));
    pendingFactors.add(gtsam::PriorFactor<gtsam::imuBias::ConstantBias>(B(0), lastBias, biasNoise));
    pendingValues.insert(X(0), lastPose);
    pendingValues.insert(V(0), lastVelocity);
    pendingValues.insert(B(0), lastBias);
    if (!flushPending()) return fail();
    stateIndex = 1;
  }

  if (!addPreintImu(imuOptQueue, correctionTime)) return fail();

  const int k = stateIndex;
  pendingFactors.add(gtsam::ImuFactor(X(k - 1), V(k - 1), X(k), V(k), B(k - 1), *preintegrator));
  pendingFactors.add(gtsam::BetweenFactor<gtsam::imuBias::ConstantBias>(
      B(k - 1), B(k), gtsam::imuBias::ConstantBias(),
      gtsam::noiseModel::Diagonal::Sigmas(std::sqrt(preintegrator->deltaTij()) * biasWalkSigmas)));
  pendingFactors.add(gtsam::PriorFactor<gtsam::Pose3>(X(k), lidarPose, lidarPoseNoise));
  const gtsam::NavState predicted = preintegrator->predict(lastState, lastBias);
  pendingValues.insert(X(k), lidarPose);
  pendingValues.insert(V(k), predicted.velocity());
  pendingValues.insert(B(k), lastBias);

  // A failed solve or a non-finite estimate would carry into every later
  // prediction and every undistorted point, so it fails the correction and
  // leaves the last state as it was.
  bool ok = flushPending();
  ok = smoother->update().ok && ok;
  if (!ok) return fail();
  const gtsam::Values estimate = smoother->calculateEstimate();
  const gtsam::Vector3 velocity = estimate.at<gtsam::Vector3>(V(k));
  const gtsam::imuBias::ConstantBias bias = estimate.at<gtsam::imuBias::ConstantBias>(B(k));
  if (!velocity.allFinite() || !biasFinite(bias)) return fail();
  lastPose = lidarPose;
  lastVelocity = velocity;
  lastState = gtsam::NavState(lastPose, lastVelocity);
  lastBias = bias;
  preintegrator->resetIntegrationAndSetBias(lastBias);

  const gtsam::Vector3& acc = lastBias.accelerometer();
  const gtsam::Vector3& gyr = lastBias.gyroscope();
  if (vectorLength3f(static_cast<float>(lastVelocity.x()), static_cast<float>(lastVelocity.y()),
                     static_cast<float>(lastVelocity.z())) > 30.0f ||
      vectorLength3f(static_cast<float>(acc.x()), static_cast<float>(acc.y()), static_cast<float>(acc.z())) > 1.1f ||
      vectorLength3f(static_cast<float>(gyr.x()), static_cast<float>(gyr.y()), static_cast<float>(gyr.z())) > 1.1f)
    return fail();

  ++stateIndex;
  if (!propagateOdometry(imuOptQueue, odomQueue, endTime)) return fail();
  return true;
}

bool IMUPreintegration::addPreintImu(std::deque<IMU_DATA>& imuOptQueue, double time) {
  if (imuOptQueue.size() <= 3) return true;
  bool firstPass = true;
  for (;;) {
    const IMU_DATA& a = imuOptQueue[0];
    const IMU_DATA& b = imuOptQueue[1];
    const double t1 = std::min(b.timestamp, time);
    double dt = t1 - a.timestamp;
    if (firstPass && lastImuTime >= 0.0) dt = t1 - lastImuTime;
    firstPass = false;
    if (imuStepOutOfRange(dt)) {
      QLSLAM_LOG << "IMUPreintegration__line: " << 277;
      return false;
    }
    if (dt == 0.0) dt = kZeroImuStep_s;
    integrateSample(*preintegrator, imuPairMean(a, b), dt);
    lastImuTime = a.timestamp;
    const double laterTime = b.timestamp;
    imuOptQueue.pop_front();
    if (laterTime > time || imuOptQueue.size() < 2) break;
  }
  return true;
}

bool IMUPreintegration::propagateOdometry(const std::deque<IMU_DATA>& imuOptQueue, std::deque<ImuOdometry>& odomQueue,
                                          double endTime) {
  for (std::size_t i = 0; i + 1 < imuOptQueue.size(); ++i) {
    const IMU_DATA& a = imuOptQueue[i];
    const IMU_DATA& b = imuOptQueue[i + 1];
    if (b.timestamp < correctionTime) continue;
    double dt = correctionTime > a.timestamp ? b.timestamp - correctionTime : b.timestamp - a.timestamp;
    if (imuStepOutOfRange(dt)) return false;
    if (dt == 0.0) dt = kZeroImuStep_s;
    if (!integrateAndPredict(odomQueue, imuPairMean(a, b), dt, b.timestamp)) return false;
    if (b.timestamp > endTime) break;
  }
  preintegrator->resetIntegrationAndSetBias(lastBias);
  return true;
}

bool IMUPreintegration::integrateAndPredict(std::deque<ImuOdometry>& odomQueue, const IMU_DATA& sample, double dt,
                                            double recordTime) {
  integrateSample(*preintegrator, sample, dt);
  const gtsam::NavState state = preintegrator->predict(lastState, lastBias);
  const Eigen::Quaterniond q = state.quaternion();
  // A non-finite prediction (a sample that is not a number) would move
  // every point of the scan to nowhere.
  if (!state.position().allFinite() || !state.velocity().allFinite() || !q.coeffs().allFinite()) return false;
  ImuOdometry record;
  record.timestamp = recordTime;
  record.x = static_cast<float>(state.position().x());
  record.y = static_cast<float>(state.position().y());
  record.z = correctionZ;
  record.orientation[0] = q.x();
  record.orientation[1] = q.y();
  record.orientation[2] = q.z();
  record.orientation[3] = q.w();
  for (int i = 0; i < 3; ++i) record.velocity[i] = static_cast<float>(state.velocity()[i]);
  odomQueue.push_back(record);
  return true;
}

}  // namespace ql::qlslam_mapper
