// The pose conversions between the LiDAR frame, the IMU body frame and the
// mark reference point, the pose interpolation, the GNSS position factor with
// its antenna lever arm, and the copy of the optimised poses back into the
// key-pose clouds.
#include <Eigen/Geometry>
#include <pcl/common/eigen.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "gtsam/GPSFactor.h"
#include "mapping/MAPOptimization.h"
#include "util/common_functions.h"
#include "util/qlslam_log.h"
#include "util/quaternionSlerp.h"
#include "util/quaternionToEuler.h"

namespace ql::qlslam_mapper {

namespace {

// Angles are in radians. The product applies roll first, then pitch, then yaw about the fixed
// axes, the same order as pcl::getTransformation and gtsam's RzRyRx, so poses pass between the
// three without conversion.
Eigen::Matrix3d rotationRpy(double roll, double pitch, double yaw) {
  return (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

Eigen::Matrix3d poseRotation(const PointXYZIRPYT& pose) { return rotationRpy(pose.roll, pose.pitch, pose.yaw); }

// Roll, pitch and yaw read back from a rotation matrix.
void storeRotation(PointXYZIRPYT& pose, const Eigen::Matrix3d& m) {
  // The angles come from the bottom row and first column of Rz*Ry*Rx, where m(2,0) is -sin(pitch).
  // Rounding can push that entry just past 1, and without the clamp asin would return NaN.
  pose.roll = static_cast<float>(std::atan2(m(2, 1), m(2, 2)));
  pose.pitch = static_cast<float>(std::asin(std::clamp(-m(2, 0), -1.0, 1.0)));
  pose.yaw = static_cast<float>(std::atan2(m(1, 0), m(0, 0)));
}

// Only x, y and z are written; angles, intensity and time stay as they were, which callers rely on
// when they move a pose in place.
void storePosition(PointXYZIRPYT& pose, const Eigen::Vector3d& t) {
  pose.x = static_cast<float>(t.x());
  pose.y = static_cast<float>(t.y());
  pose.z = static_cast<float>(t.z());
}

// The change of axes (x, y, z) -> (y, x, -z), its own inverse.
Eigen::Matrix3d fixedAxes() {
  // The half turn about x gives (x, -y, -z), then the quarter turn about z gives (y, x, -z). For
  // example (1, 2, 3) becomes (2, 1, -3).
  return (Eigen::AngleAxisd(M_PI / 2.0, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

// A quarter turn about z: (1, 0, 0) lands at (0, 1, 0). Its transpose is the way back.
Eigen::Matrix3d worldTurn() { return Eigen::AngleAxisd(M_PI / 2.0, Eigen::Vector3d::UnitZ()).toRotationMatrix(); }

// The motor's rotation: about y by minus the angle (degrees).
Eigen::Matrix3d motorRotation(double angleDegrees) {
  // At 90 degrees the x axis turns onto +z and the z axis onto -x.
  return Eigen::AngleAxisd(-angleDegrees * M_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
}

}  // namespace

// Converts in place: the world is turned on the left, the device axes are changed on the right.
// Intensity and time are kept, so a key index held in intensity survives the conversion.
void MAPOptimization::lidarPoseToImuPose(PointXYZIRPYT& pose) const {
  const Eigen::Matrix3d r = poseRotation(pose);
  const Eigen::Vector3d t(pose.x, pose.y, pose.z);
  const Eigen::Matrix3d rq = worldTurn() * r * fixedAxes();
  const Eigen::Vector3d& lb = params->lbTranslation;
  // The vector is lbTranslation with the axis change applied. As rq already ends in that same
  // change, the two cancel and the lever arm is turned by the LiDAR rotation alone: tq = worldTurn
  // * (t + r * lb).
  const Eigen::Vector3d tq = worldTurn() * t + rq * Eigen::Vector3d(lb.y(), lb.x(), -lb.z());
  storePosition(pose, tq);
  storeRotation(pose, rq);
}

// The exact reverse of lidarPoseToImuPose: the lever arm is taken off with
// the LiDAR's own rotation after the world turn is undone.
void MAPOptimization::imuPoseToLidarPose(PointXYZIRPYT& pose) const {
  const Eigen::Matrix3d rq = poseRotation(pose);
  const Eigen::Vector3d tq(pose.x, pose.y, pose.z);
  // Multiplying by the self-inverse axis change again removes it and leaves the original LiDAR
  // rotation, which the next line needs for the lever arm.
  const Eigen::Matrix3d rp = worldTurn().transpose() * rq * fixedAxes();
  const Eigen::Vector3d t = worldTurn().transpose() * tq - rp * params->lbTranslation;
  storePosition(pose, t);
  storeRotation(pose, rp);
}

// Expects a body-frame pose, as left by lidarPoseToImuPose. The offset is turned by the motor
// angle first and then by the pose's rotation; only the position moves.
void MAPOptimization::addMarkOffset(PointXYZIRPYT& pose, const motor_DATA& motor) const {
  const Eigen::Vector3d offset = poseRotation(pose) * motorRotation(motor.angle) * params->extLPTrans;
  storePosition(pose, Eigen::Vector3d(pose.x, pose.y, pose.z) + offset);
}

// Undoes addMarkOffset when given the same motor angle. The addition leaves the rotation alone, so
// the same offset is computed again and the position returns, up to float rounding.
void MAPOptimization::removeMarkOffset(PointXYZIRPYT& pose, const motor_DATA& motor) const {
  const Eigen::Vector3d offset = poseRotation(pose) * motorRotation(motor.angle) * params->extLPTrans;
  storePosition(pose, Eigen::Vector3d(pose.x, pose.y, pose.z) - offset);
}

// The correction multiplies on the left, so it acts in the map frame: it turns the position about
// the map origin as well as the attitude.
void MAPOptimization::applyControlCorrection(PointXYZIRPYT& pose) const {
  const Eigen::Affine3f p = pcl::getTransformation(pose.x, pose.y, pose.z, pose.roll, pose.pitch, pose.yaw);
  const Eigen::Affine3f corrected = controlCorrection * p;
  pcl::getTranslationAndEulerAngles(corrected, pose.x, pose.y, pose.z, pose.roll, pose.pitch, pose.yaw);
}

// t is 0 at first and 1 at second and is not clamped, so a value outside that range extrapolates
// the position. With x of 2 and 4, t = 0.25 gives 2.5. Intensity and time come back as zero.
PointXYZIRPYT MAPOptimization::interpolatePose(const PointXYZIRPYT& first, const PointXYZIRPYT& second, double t) {
  PointXYZIRPYT out{};
  out.x = static_cast<float>(first.x + t * (static_cast<double>(second.x) - first.x));
  out.y = static_cast<float>(first.y + t * (static_cast<double>(second.y) - first.y));
  out.z = static_cast<float>(first.z + t * (static_cast<double>(second.z) - first.z));
  const Eigen::Quaterniond q1(poseRotation(first));
  const Eigen::Quaterniond q2(poseRotation(second));
  const QuaternionXyzw q = quaternionSlerp({q1.x(), q1.y(), q1.z(), q1.w()}, {q2.x(), q2.y(), q2.z(), q2.w()}, t);
  quaternionToEulerf(q.data(), out.roll, out.pitch, out.yaw);
  return out;
}

// Gives the LiDAR position implied by the antenna fix, not the antenna's own. All zeros means no
// result, and addGPSFactor tests for that.
void MAPOptimization::getGpsAntennaPosition(double& x, double& y, double& z) {
  x = y = z = 0.0;
  if (!params->gpsEnableFlag || !cloudInfo.gpsAvailable || !cloudInfo.motorAvailable || !gnssInitialised) return;
  const gpsOdom_DATA& g = cloudInfo.gpsData;
  // gnssToLidar is fitted against antenna positions built from body poses, so p is in the world
  // frame of the body poses, not yet in that of the key poses.
  Eigen::Vector4d p = gnssToLidar * Eigen::Vector4d(g.x, g.y, g.z, 1.0);
  // The device's attitude in the IMU body frame.
  PointXYZIRPYT attitude{};
  attitude.roll = static_cast<float>(cloudInfo.reservedValues[0]);
  attitude.pitch = static_cast<float>(cloudInfo.reservedValues[1]);
  attitude.yaw = static_cast<float>(cloudInfo.reservedValues[2]);
  lidarPoseToImuPose(attitude);
  const Eigen::Matrix3d a = poseRotation(attitude);
  // The reverse of the antenna position in gps_2_lidar_traj_match: the turned arm is taken off
  // instead of added. Both must use the same motor sign and order, or the fitted transform no
  // longer applies.
  const Eigen::Vector3d body = p.head<3>() - a * motorRotation(cloudInfo.motorAngle) * params->gpsAntennaXyz;
  // The body position with that attitude, so that the LiDAR-to-body offset
  // turns with the device.
  PointXYZIRPYT pose = attitude;
  storePosition(pose, body);
  imuPoseToLidarPose(pose);
  x = pose.x;
  y = pose.y;
  z = pose.z;
}

// Runs after addOdometryFactor, which inserts the initial value for the key used here, and before
// the new pose is stored. An early return leaves the graph and the last accepted fix unchanged.
void MAPOptimization::addGPSFactor() {
  const ParamServer& prm = *params;
  if (!prm.gpsEnableFlag) return;
  QLSLAM_LOG << "gpsEnableFlag:" << prm.gpsEnableFlag;
  QLSLAM_LOG << "cloudInfo.gpsAvailable:" << cloudInfo.gpsAvailable;
  if (!cloudInfo.gpsAvailable) return;
  if (!cloudInfo.motorAvailable) {
    QLSLAM_LOG << "cloudInfo.motorAvailable:" << cloudInfo.motorAvailable;
    return;
  }
  if (!gnssInitialised) return;
  if (cloudKeyPositions->empty()) return;
  // This is the straight distance between the first and last key positions, not the path length,
  // so a route that comes back near its start is held back again.
  const float track = pointsDistance(cloudKeyPositions->front(), cloudKeyPositions->back());
  if (track < prm.AdjacentLaserPoseDis) {
    QLSLAM_LOG << "pointDistance: " << track;
    return;
  }
  if (!cloudInfo.reservedValid) {
    QLSLAM_LOG << "obtain_initial_rot_from_imu = false";
    return;
  }
  const double* init = cloudInfo.reservedValues;
  // Three zero angles together are taken as an attitude that was not filled in; one or two zeros
  // pass.
  if (std::fabs(init[0]) < 1e-9 && std::fabs(init[1]) < 1e-9 && std::fabs(init[2]) < 1e-9) {
    QLSLAM_LOG << "bad init rotation in Euler angle";
    return;
  }
  const float vx = cloudInfo.gpsData.cov_x;
  const float vy = cloudInfo.gpsData.cov_y;
  float vz = cloudInfo.gpsData.cov_z;
  if (vx > prm.gpsCovThreshold || vy > prm.gpsCovThreshold) return;
  double x = 0.0, y = 0.0, z = 0.0;
  getGpsAntennaPosition(x, y, z);
  // Without GNSS elevation the height of the current pose is used, with a variance of 0.01, that
  // is a standard deviation of 0.1.
  if (!prm.useGpsElevation) {
    z = currentPose[5];
    vz = 0.01f;
  }
  // Catches the all-zero result of getGpsAntennaPosition. z is not tested because it may just have
  // been replaced.
  if (std::fabs(x) < 1e-6 && std::fabs(y) < 1e-6) {
    QLSLAM_LOG << "abs(gps): " << std::fabs(x) << "   " << std::fabs(y);
    return;
  }
  const pcl::PointXYZ g(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
  const double tg = cloudInfo.gpsData.timestamp;
  // Distance and time are measured from the last accepted fix, so rejected fixes do not reset them
  // and slow motion adds up until the threshold is reached.
  const float d_gps = (g.getVector3fMap() - lastGnssPoint.getVector3fMap()).norm();
  const double d_time = tg - lastGnssTime;
  if (d_gps < prm.AdjacentGpsPoseDis || d_time < 0.05) {
    QLSLAM_LOG << "D_GPS: " << d_gps << " DTIME: " << d_time;
    return;
  }
  lastGnssPoint = g;
  lastGnssTime = tg;
  // The cap only limits how weak a fix can become: a variance of 4 is used as 1, one of 0.02
  // stays.
  const Eigen::Vector3d variances(std::min<double>(vx, 1.0), std::min<double>(vy, 1.0), std::min<double>(vz, 1.0));
  // The new pose is not stored yet, so the size is its index: with 12 stored positions the factor
  // belongs to key 12.
  const gtsam::Key key = cloudKeyPositions->size();
  newFactors.add(gtsam::GPSFactor(key, gtsam::Point3(x, y, z), gtsam::noiseModel::Diagonal::Variances(variances, true)));
  lastGpsFactor.key = key;
  lastGpsFactor.measurement = Eigen::Vector3d(x, y, z);
  lastGpsFactor.variances = variances;
  QLSLAM_LOG << "gps timetsamp: " << tg << " lidar timestamp: " << scanTime;
  QLSLAM_LOG << "gps pos in gps factor: " << x << y << z;
  QLSLAM_LOG << "lidar pos in gps factor: " << currentPose[3] << currentPose[4] << currentPose[5];
  // Makes saveKeyFramesAndFactor run extra solver updates and lets correctPoses rewrite the stored
  // poses.
  poseCorrectionPending = true;
  QLSLAM_LOG << "gps_----data";
}

// Does nothing until a GNSS or loop factor has raised poseCorrectionPending; plain odometry does
// not move the older key poses here.
void MAPOptimization::correctPoses() {
  if (cloudKeyPositions->empty() || !poseCorrectionPending) return;
  currentEstimate = isamSolver->calculateEstimate();
  // The estimate holds one pose per key, numbered from 0 without gaps, so its size bounds the
  // index and size - 1 is the newest key.
  const std::size_t count = currentEstimate.size();
  for (std::size_t i = 0; i < count && i < cloudKeyPositions->size() && i < cloudKeyPoses6D->size(); ++i) {
    const gtsam::Pose3& pose = currentEstimate.at<gtsam::Pose3>(i);
    pcl::PointXYZI& position = cloudKeyPositions->points[i];
    PointXYZIRPYT& pose6 = cloudKeyPoses6D->points[i];
    position.x = pose6.x = static_cast<float>(pose.x());
    position.y = pose6.y = static_cast<float>(pose.y());
    position.z = pose6.z = static_cast<float>(pose.z());
    pose6.roll = static_cast<float>(pose.rotation().roll());
    pose6.pitch = static_cast<float>(pose.rotation().pitch());
    pose6.yaw = static_cast<float>(pose.rotation().yaw());
  }

  const std::size_t keys = cloudKeyPoses6D->size();
  for (std::int32_t i = 0; i < markCount && static_cast<std::size_t>(i) < MarkPoses.size() &&
                           static_cast<std::size_t>(i) < MarksInfo.size();
       ++i) {
    // A mark carries in intensity the index of the key frame that closed its interval, as stored
    // by saveKeyFramesAndFactor.
    const long k = static_cast<long>(MarkPoses[static_cast<std::size_t>(i)].intensity);
    // A mark after the last key frame has no pose to follow yet.
    if (k >= static_cast<long>(keys)) continue;
    const std::size_t ks = static_cast<std::size_t>(std::max(k, 0L));
    PointXYZIRPYT mark;
    if (k < 1) {
      mark = cloudKeyPoses6D->points[0];
    } else {
      const PointXYZIRPYT& a = cloudKeyPoses6D->points[ks - 1];
      const PointXYZIRPYT& b = cloudKeyPoses6D->points[ks];
      // Key times are relative to baseTime, the mark's is absolute. With baseTime 1000, key times
      // 5 and 6 and a mark at 1005.25, r is 0.25.
      const double r = (MarksInfo[static_cast<std::size_t>(i)].timestamp - baseTime - a.time) / (b.time - a.time);
      mark = interpolatePose(a, b, r);
      mark.time = 0.0;
    }
    // The body conversion must come first, since addMarkOffset turns its offset by the body
    // rotation.
    lidarPoseToImuPose(mark);
    addMarkOffset(mark, MarksInfo[static_cast<std::size_t>(i)]);
    // interpolatePose returned a zero intensity; the key index is put back because the next
    // correction finds the interval through it.
    mark.intensity = cloudKeyPoses6D->points[ks].intensity;
    MarkPoses[static_cast<std::size_t>(i)] = mark;
  }

  if (params->ControlEnableFlag && controlPointsCorrected) {
    for (std::size_t l = 0; l < ControlPoints_imu.size() && l < controlPointKeys.size(); ++l) {
      const PointXYZIRPYT& c = ControlPoints_imu[l];
      const gtsam::Pose3& pose = currentEstimate.at<gtsam::Pose3>(controlPointKeys[l]);
      std::cout << "d_after = " << pose.x() - c.x << "   " << pose.y() - c.y << "   " << pose.z() - c.z << std::endl;
    }
    for (std::size_t l = 0; l < ControlPoints_imu.size(); ++l) {
      const PointXYZIRPYT& c = ControlPoints_imu[l];
      QLSLAM_LOG << "ControlPoints_imu[" << static_cast<qulonglong>(l) << "] = " << c.x << "   " << c.y << "   " << c.z;
    }
    // The newest pose has moved with the graph, so the working pose is reloaded from it.
    if (count > 0) {
      const gtsam::Pose3& last = currentEstimate.at<gtsam::Pose3>(count - 1);
      currentPose[0] = static_cast<float>(last.rotation().roll());
      currentPose[1] = static_cast<float>(last.rotation().pitch());
      currentPose[2] = static_cast<float>(last.rotation().yaw());
      currentPose[3] = static_cast<float>(last.x());
      currentPose[4] = static_cast<float>(last.y());
      currentPose[5] = static_cast<float>(last.z());
    }
    controlPointsCorrected = false;
  }

  // Raised only now that the stored poses have moved; saveKeyFramesAndFactor leaves it alone while
  // a correction is pending.
  mapRefreshPending = true;
  poseCorrectionPending = false;
  ++correctionCount;
  resetInitialGuess = true;
}

}  // namespace ql::qlslam_mapper
