// Key frames and the factor graph: the key-frame decision, the prior,
// odometry and queued loop factors, the solver update, the stored key poses
// and clouds, the descriptor store, the track and preview clouds for the
// host and the poses of the marks the run passes.
#include <Eigen/Geometry>
#include <pcl/common/common.h>
#include <pcl/common/eigen.h>

#include <QtCore/QString>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "gtsam/BetweenFactor.h"
#include "gtsam/PriorFactor.h"
#include "mapping/MAPOptimization.h"
#include "qlslam_mapper/QLOldTransmissionManager.h"
#include "util/common_functions.h"
#include "util/qlslam_log.h"

namespace ql::qlslam_mapper {

namespace {

// Roll, pitch, yaw and translation of a rigid transform, the angles read as
// roll = atan2(M21, M22), pitch = asin(-M20), yaw = atan2(M10, M00).
struct KeyFrameMotion {
  float roll, pitch, yaw;
  Eigen::Vector3f t;
};

// Uses the same angle convention as the stored poses, in radians. The clamp keeps rounding in a
// float matrix from driving asin to NaN.
KeyFrameMotion keyFrameMotion(const Eigen::Affine3f& d) {
  const Eigen::Matrix3f m = d.linear();
  KeyFrameMotion out;
  out.roll = std::atan2(m(2, 1), m(2, 2));
  out.pitch = std::asin(std::clamp(-m(2, 0), -1.0f, 1.0f));
  out.yaw = std::atan2(m(1, 0), m(0, 0));
  out.t = d.translation();
  return out;
}

Eigen::Affine3f keyPoseAffine(const PointXYZIRPYT& p) {
  return pcl::getTransformation(p.x, p.y, p.z, p.roll, p.pitch, p.yaw);
}

// gtsam orders the six Pose3 components rotation first, then translation. The arguments are
// variances, so 1e-6 stands for a standard deviation of 1e-3.
gtsam::SharedNoiseModel diagonalVariances(double rotation, double translation) {
  gtsam::Vector v(6);
  v << rotation, rotation, rotation, translation, translation, translation;
  return gtsam::noiseModel::Diagonal::Variances(v);
}

// Drops the fraction and limits before the cast, because converting a value outside 0 to 255 to a
// byte is undefined: 254.9 gives 254, 256 gives 255, -3 gives 0.
std::uint8_t truncatedComponent(double value) {
  const double t = std::trunc(value);
  return static_cast<std::uint8_t>(std::clamp(t, 0.0, 255.0));
}

}  // namespace

// The array holds roll, pitch, yaw, x, y, z in that order, as currentPose does.
gtsam::Pose3 MAPOptimization::toGtsamPose(const float pose[6]) {
  return gtsam::Pose3(gtsam::Rot3::RzRyRx(pose[0], pose[1], pose[2]), gtsam::Point3(pose[3], pose[4], pose[5]));
}

// Decides whether this scan becomes a key frame. admit is only ever lowered here, so the caller
// sets it to true first. As a side effect markCount moves on when the scan has passed the next
// mark.
bool MAPOptimization::isKeyFrame(bool& admit) {
  if (cloudKeyPoses6D->empty()) return true;

  if (!MarksInfo.empty() && markCount >= 0 && static_cast<std::size_t>(markCount) < MarksInfo.size()) {
    const double dt = scanTime - MarksInfo[static_cast<std::size_t>(markCount)].timestamp;
    // A scan close to a mark is forced in on either side of it, but only one after the mark counts
    // it. With a mark at 50.00, scans at 49.95 and 50.05 both become key frames and the second
    // advances markCount, so the mark lies between two close poses.
    if (std::fabs(dt) < 0.1) {
      if (dt > 0.0) ++markCount;
      return true;
    }
    // The scans may skip the 0.1 s window; the mark is then still counted by the first later scan,
    // one mark per call.
    if (dt > 0.0) {
      ++markCount;
      return true;
    }
  }

  const ParamServer& p = *params;
  const float angle = p.surroundingkeyframeAddingAngleThreshold;
  const float dist = p.surroundingkeyframeAddingDistThreshold;
  const Eigen::Affine3f current = poseArrayToAffine(currentPose);
  // The inverse on the left expresses the motion in the axes of the last key frame, so the
  // thresholds do not depend on where or how the device stands in the map.
  const KeyFrameMotion d = keyFrameMotion(keyPoseAffine(cloudKeyPoses6D->back()).inverse() * current);
  if (std::fabs(d.roll) < angle && std::fabs(d.pitch) < angle && std::fabs(d.yaw) < angle && d.t.norm() < dist)
    return false;

  // A key frame too close to the last one listed for the local map is still stored and put in the
  // graph, but its index is kept out of that list. The limits are the key-frame thresholds times
  // cloudKeyIndexThreshold.
  if (!localMapKeyIndices.empty()) {
    const std::size_t admitted = static_cast<std::size_t>(localMapKeyIndices.back());
    if (admitted < cloudKeyPoses6D->size()) {
      const KeyFrameMotion a =
          keyFrameMotion(keyPoseAffine(cloudKeyPoses6D->points[admitted]).inverse() * current);
      const float k = p.cloudKeyIndexThreshold;
      if (std::fabs(a.roll) < k * angle && a.t.norm() < k * dist) admit = false;
    }
  }
  return true;
}

// Adds the factor and the initial value for the new key. It relies on the pose not being stored
// yet, so that the size of cloudKeyPoses6D is the new key and size - 1 the previous one.
void MAPOptimization::addOdometryFactor() {
  if (cloudKeyPoses6D->empty()) {
    const gtsam::Pose3 pose = toGtsamPose(currentPose);
    // The first pose has nothing to be measured against; this tight prior fixes the whole graph in
    // space, which relative factors alone cannot do.
    newFactors.add(gtsam::PriorFactor<gtsam::Pose3>(0, pose, diagonalVariances(1e-12, 1e-8)));
    initialValues.insert(0, pose);
    return;
  }
  const gtsam::Key n = cloudKeyPoses6D->size();
  const PointXYZIRPYT& last = cloudKeyPoses6D->back();
  const gtsam::Pose3 from(gtsam::Rot3::RzRyRx(last.roll, last.pitch, last.yaw), gtsam::Point3(last.x, last.y, last.z));
  const gtsam::Pose3 to = toGtsamPose(currentPose);
  // The measurement is the motion from the stored previous pose to the current one, so both must
  // be in the same map frame.
  newFactors.add(gtsam::BetweenFactor<gtsam::Pose3>(n - 1, n, from.between(to), diagonalVariances(1e-6, 1e-4)));
  initialValues.insert(n, to);
}

void MAPOptimization::addLoopClosureFactors() {
  if (pendingLoopPairs.empty()) return;
  // The three queues belong together by index; the shortest one sets the count, so an entry
  // without its pose or noise is not read.
  const std::size_t count = std::min({pendingLoopPairs.size(), pendingLoopPoses.size(), pendingLoopNoises.size()});
  for (std::size_t i = 0; i < count; ++i) {
    const std::pair<int, int>& keys = pendingLoopPairs[i];
    newFactors.add(gtsam::BetweenFactor<gtsam::Pose3>(static_cast<gtsam::Key>(keys.first),
                                                      static_cast<gtsam::Key>(keys.second), pendingLoopPoses[i],
                                                      pendingLoopNoises[i]));
  }
  // All three are emptied together to keep their indices matched and to stop a loop from being
  // added twice.
  pendingLoopPairs.clear();
  pendingLoopPoses.clear();
  pendingLoopNoises.clear();
  poseCorrectionPending = true;
}

// Stores one key frame, in a fixed order: factors first, while the container sizes still give the
// new key, then the solver, then the poses and clouds, and last the output and marks, which read
// what was just stored.
void MAPOptimization::saveKeyFramesAndFactor() {
  // isKeyFrame may advance the counter; the old value shows at the end whether a mark was passed.
  const std::int32_t marksBefore = markCount;
  bool admit = true;
  if (!isKeyFrame(admit)) return;

  addOdometryFactor();
  addLoopClosureFactors();
  addGPSFactor();

  isamSolver->update(newFactors, initialValues);
  ++solverUpdateCount;
  // A loop or GNSS factor can move many old poses, and each further update lets iSAM relinearise
  // and come closer to the solution.
  if (poseCorrectionPending) {
    for (int i = 0; i < 5; ++i) {
      isamSolver->update();
      ++solverUpdateCount;
    }
  }
  // The solver has taken these over. Left in place, the factors would count twice and the old keys
  // would be inserted again at the next update.
  newFactors.resize(0);
  initialValues.clear();

  currentEstimate = isamSolver->calculateEstimate();
  const gtsam::Pose3 latest = currentEstimate.at<gtsam::Pose3>(currentEstimate.size() - 1);

  // Must be set before the relative times below. Whole seconds of the first scan are taken off so
  // that a float can hold the remaining time with useful precision.
  if (baseTime == 0) baseTime = static_cast<std::uint32_t>(std::trunc(scanTime));

  const Eigen::Vector3f position(static_cast<float>(latest.x()), static_cast<float>(latest.y()),
                                 static_cast<float>(latest.z()));
  if (!cloudKeyPositions->empty()) {
    const pcl::PointXYZI& last = cloudKeyPositions->back();
    // A jump of more than 4.0 is only logged; the key frame is stored all the same.
    if ((position - last.getVector3fMap()).norm() > 4.0f) {
      std::cout << "last lidar coord: " << last.x << " " << last.y << " " << last.z;
      std::cout << "curr lidar coord: " << position.x() << " " << position.y() << " " << position.z();
      std::cout.flush();
      QLSLAM_LOG << "difference in z-axis is too big";
    }
  }

  const std::size_t index = cloudKeyPositions->size();
  const float relativeTime = static_cast<float>(scanTime - baseTime);
  pcl::PointXYZI keyPosition;
  keyPosition.getVector3fMap() = position;
  // The fourth, otherwise unused coordinate of the PCL point carries the time, and intensity
  // carries the key index.
  keyPosition.data[3] = relativeTime;
  keyPosition.intensity = static_cast<float>(index);
  cloudKeyPositions->push_back(keyPosition);

  PointXYZIRPYT keyPose{};
  keyPose.getVector3fMap() = position;
  keyPose.intensity = static_cast<float>(index);
  keyPose.roll = static_cast<float>(latest.rotation().roll());
  keyPose.pitch = static_cast<float>(latest.rotation().pitch());
  keyPose.yaw = static_cast<float>(latest.rotation().yaw());
  keyPose.time = scanTime - baseTime;
  cloudKeyPoses6D->push_back(keyPose);

  if (admit) {
    localMapKeyIndices.push_back(static_cast<std::int32_t>(index));
    // With a correction pending the flag is left to correctPoses, which raises it once the stored
    // poses have moved.
    if (!poseCorrectionPending) mapRefreshPending = true;
  }

  // The optimised pose replaces the working one, so the next odometry factor starts from the same
  // pose that was stored.
  currentPose[0] = keyPose.roll;
  currentPose[1] = keyPose.pitch;
  currentPose[2] = keyPose.yaw;
  currentPose[3] = keyPose.x;
  currentPose[4] = keyPose.y;
  currentPose[5] = keyPose.z;

  // A copy is needed because the preview step below refills laserCloudLastDS. For other modes an
  // empty cloud is still stored, which keeps keyFrameClouds in step with the key indices.
  pcl::PointCloud<pcl::PointXYZI>::Ptr keyCloud(new pcl::PointCloud<pcl::PointXYZI>);
  if (params->slam_mode == 2)
    *keyCloud = *laserCloudLast;
  else if (params->slam_mode == 1)
    *keyCloud = *laserCloudLastDS;
  keyFrameClouds.push_back(keyCloud);
  scanContext.scanContextMakeAndStore(*keyCloud);

  QLOldTransmissionManager* host = QLOldTransmissionManager::instance();
  if (!host->getIsQueueMode()) {
    // The track in the IMU body frame, relative to the first key frame.
    pcl::PointCloud<pcl::PointXYZI>::Ptr track(new pcl::PointCloud<pcl::PointXYZI>(*cloudKeyPositions));
    PointXYZIRPYT origin = cloudKeyPoses6D->points[0];
    lidarPoseToImuPose(origin);
    PointXYZIRPYT converted{};
    // After the loop, converted still holds the newest key pose relative to the first, and the
    // preview is placed with it. Only the origin's position is taken off, not its rotation.
    for (std::size_t i = 0; i < track->size(); ++i) {
      converted = cloudKeyPoses6D->points[i];
      lidarPoseToImuPose(converted);
      converted.getVector3fMap() -= origin.getVector3fMap();
      track->points[i].getVector3fMap() = converted.getVector3fMap();
    }
    host->updateTrackCloudData(track);

    // True for the 1st, 4th, 7th key frame and so on, which limits how much preview data goes to
    // the host.
    if (cloudKeyPositions->size() % 3 == 1) {
      downsampleShared(laserCloudLast, 0.2f, *laserCloudLastDS);
      pcl::PointCloud<pcl::PointXYZRGB>::Ptr preview(new pcl::PointCloud<pcl::PointXYZRGB>);
      colorPreviewByHeight(transformScanForPreview(laserCloudLastDS, converted), preview);
      host->updatePointCloudData(preview);
    }
  }

  if (markCount != marksBefore && markCount >= 1 && static_cast<std::size_t>(markCount) <= MarksInfo.size()) {
    const motor_DATA& mark = MarksInfo[static_cast<std::size_t>(markCount - 1)];
    const std::size_t n = cloudKeyPoses6D->size() - 1;
    PointXYZIRPYT markPose;
    if (n < 1) {
      markPose = cloudKeyPoses6D->points[0];
    } else {
      const PointXYZIRPYT& a = cloudKeyPoses6D->points[n - 1];
      const PointXYZIRPYT& b = cloudKeyPoses6D->points[n];
      // The mark is placed by its share of the time between the last two key frames, with its
      // absolute timestamp first made relative to baseTime.
      markPose = interpolatePose(a, b, (mark.timestamp - baseTime - a.time) / (b.time - a.time));
    }
    lidarPoseToImuPose(markPose);
    addMarkOffset(markPose, mark);
    // correctPoses reads this index to recompute the mark after the graph has moved.
    markPose.intensity = static_cast<float>(n);
    MarkPoses.push_back(markPose);
    if (params->ControlEnableFlag) getControlPoints_lidar_all();
  }
}

// Takes the mount offset and rotation off each point, filters by range and then moves the rest
// with the pose. The input cloud is left unchanged.
pcl::PointCloud<pcl::PointXYZI>::Ptr MAPOptimization::transformScanForPreview(
    pcl::PointCloud<pcl::PointXYZI>::Ptr cloud, const PointXYZIRPYT& pose) const {
  const Eigen::Affine3d t = pcl::getTransformation(pose.x, pose.y, pose.z, pose.roll, pose.pitch, pose.yaw).cast<double>();
  const Eigen::Matrix3d unmount = params->lbRotation.inverse();
  const Eigen::Vector3d& mount = params->lbTranslation;
  const double scopeMin = params->reconstruction_scope_min;
  const double scopeMax = params->reconstruction_scope_max;
  pcl::PointCloud<pcl::PointXYZI>::Ptr out(new pcl::PointCloud<pcl::PointXYZI>);
  out->reserve(cloud->size());
  for (const pcl::PointXYZI& p : cloud->points) {
    const Eigen::Vector3d q = unmount * (p.getVector3fMap().cast<double>() - mount);
    const double range = q.norm();
    // Written as a negated range test so that a point with NaN coordinates is dropped too.
    if (!(range >= scopeMin && range <= scopeMax)) continue;
    pcl::PointXYZI moved;
    moved.getVector3fMap() = (t * q).cast<float>();
    moved.intensity = p.intensity;
    out->push_back(moved);
  }
  out->height = 1;
  out->width = static_cast<std::uint32_t>(out->size());
  return out;
}

// Colours are spread over the cloud's own height range, so the same height can look different in
// two previews. Points are appended to output.
void MAPOptimization::colorPreviewByHeight(pcl::PointCloud<pcl::PointXYZI>::Ptr input,
                                           pcl::PointCloud<pcl::PointXYZRGB>::Ptr output) {
  if (input->empty()) return;
  pcl::PointXYZI lo, hi;
  pcl::getMinMax3D(*input, lo, hi);
  const double zmin = lo.z;
  const double zmax = hi.z;
  const double h = zmax - zmin;
  // For heights from 0 to 10, z1 is 1 and z3 is 9.4. A flat cloud has h = 0 and no point falls in
  // a band, so the divisions by h are not reached and its points stay black.
  const double z1 = zmin + 0.10 * h;
  const double z3 = zmax - 0.06 * h;
  // A point in no band (the topmost) keeps the colour of the one before.
  std::uint8_t r = 0, g = 0, b = 0;
  output->reserve(output->size() + input->size());
  for (const pcl::PointXYZI& p : input->points) {
    const double z = p.z;
    if (z >= zmin && z < z1) {
      // With heights 0 to 10, z = 0.75 gives f = 0.5 and the colour (151, 139, 15).
      const double f = (z - zmin) / (0.15 * h);
      r = truncatedComponent(176.0 - 49.0 * f);
      g = truncatedComponent(23.0 + 233.0 * f);
      b = truncatedComponent(31.0 - 31.0 * f);
    } else if (z >= z1 && z < zmax) {
      // f runs over everything above z1, also for the top band. With heights 0 to 10, z = 5.5
      // gives f = 0.5 and (0, 127, 127), and z = 9.7 gives (246, 0, 255).
      const double f = (z - z1) / (zmax - z1);
      if (z < z3) {
        r = 0;
        g = truncatedComponent(255.0 - 255.0 * f);
        b = truncatedComponent(255.0 * f);
      } else {
        r = truncatedComponent(255.0 * f);
        g = 0;
        b = 255;
      }
    }
    pcl::PointXYZRGB c;
    c.x = p.x;
    c.y = p.y;
    c.z = p.z;
    c.r = r;
    c.g = g;
    c.b = b;
    c.a = 255;
    output->push_back(c);
  }
  output->height = 1;
  output->width = static_cast<std::uint32_t>(output->size());
}

}  // namespace ql::qlslam_mapper
