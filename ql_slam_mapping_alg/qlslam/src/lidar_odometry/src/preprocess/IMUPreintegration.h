#pragma once
// Fuses the IMU samples with the poses the map optimisation estimates and
// predicts an IMU odometry over the next scan. A small factor graph on the
// incremental smoother: per correction one pose, velocity and bias state,
// linked by the preintegrated IMU factor and a bias random walk, the pose
// tied tightly to the map optimisation's pose. After each correction the
// samples past the correction time are integrated from the optimised state.
// Called once per scan on the mapping thread; no locks.
#include <cstdint>
#include <deque>
#include <memory>

#include "gtsam/ISAM2.h"
#include "gtsam/NavState.h"
#include "gtsam/NoiseModel.h"
#include "gtsam/NonlinearFactorGraph.h"
#include "gtsam/Pose3.h"
#include "gtsam/PreintegratedImuMeasurements.h"
#include "gtsam/Values.h"
#include "input/qlslam_records.h"
#include "preprocess/ImuOdometry.h"
#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

class ParamServer;

class QLSLAM_MAPPER_EXPORT IMUPreintegration {
 public:
  // Reads the noise, bias-walk and gravity values of the loaded parameter
  // record (ParamServer::instance()).
  IMUPreintegration();
  // Reads no parameter: the run releases the parameter record before the
  // owner of this object is destroyed.
  ~IMUPreintegration();
  IMUPreintegration(const IMUPreintegration&) = delete;
  IMUPreintegration& operator=(const IMUPreintegration&) = delete;

  // Adds the pose as a new state (or starts the graph at it) and appends the
  // odometry predicted from the optimised state up to the first sample past
  // endTime. False when no odometry was produced: the first call after a
  // start or a failure, a changed resetMarker, a time step outside 0 to
  // 0.05 s, a failed or non-finite solve, an implausible velocity or bias.
  bool correctAndPropagate(const ScanPose& pose, std::deque<IMU_DATA>& imuOptQueue, double endTime,
                           std::deque<ImuOdometry>& odomQueue);
  // Integrates the samples from the front of the queue up to time (removing
  // them); true without integrating when the queue holds 3 or fewer.
  bool addPreintImu(std::deque<IMU_DATA>& imuOptQueue, double time);
  // A new, empty smoother; the pending factors and values are dropped.
  void restartGraph();
  // Appends the odometry of the samples after the correction time; the queue
  // is only read.
  bool propagateOdometry(const std::deque<IMU_DATA>& imuOptQueue, std::deque<ImuOdometry>& odomQueue, double endTime);
  // Integrates one (mean) sample over dt, predicts from the latest optimised
  // state and appends the record for recordTime. False, with nothing
  // appended, when the prediction is not finite.
  bool integrateAndPredict(std::deque<ImuOdometry>& odomQueue, const IMU_DATA& sample, double dt, double recordTime);

  bool graphReady = false;
  gtsam::SharedNoiseModel poseNoiseAtStart;
  gtsam::SharedNoiseModel velocityNoiseAtStart;
  gtsam::SharedNoiseModel biasNoiseAtStart;
  gtsam::SharedNoiseModel lidarPoseNoise;
  gtsam::Vector biasWalkSigmas;  // accelerometer x3, then gyroscope x3; per second
  std::unique_ptr<gtsam::PreintegratedImuMeasurements> preintegrator;
  gtsam::Pose3 lastPose;
  gtsam::Vector3 lastVelocity = gtsam::Vector3::Zero();
  gtsam::NavState lastState;
  gtsam::imuBias::ConstantBias lastBias;
  std::unique_ptr<gtsam::ISAM2> smoother;
  gtsam::NonlinearFactorGraph pendingFactors;
  gtsam::Values pendingValues;
  float correctionZ = 0.0f;
  double correctionTime = 0.0;
  std::int32_t stateIndex = 1;  // index of the next state; states count from 0
  double lastImuTime = -1.0;    // earlier sample of the last pair integrated for the graph; -1 after a failure
  std::uint32_t resetMarker = 0;
  ParamServer* paramServer = nullptr;

 private:
  // Updates the smoother with the pending factors and values and empties
  // them; false when the solve failed.
  bool flushPending();
  bool fail();
};

}  // namespace ql::qlslam_mapper
