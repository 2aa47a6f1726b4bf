// The geometric steps of the per-scan step: the IMU orientations that span
// the scan, the IMU odometry shift over it, and the range-image projection
// with the undistortion of every kept point into the pose of the scan's
// first one. Rotation comes from the IMU samples; translation only from the
// IMU odometry, and only in the horizontal plane.
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "input/DataPreprocess.h"
#include "util/common_functions.h"
#include "util/qlslam_log.h"
#include "util/quaternionSlerp.h"

namespace ql::qlslam_mapper {

namespace {

// The rotation of a unit quaternion, in single precision from its double
// components.
Eigen::Matrix3f deskewRotation(double x, double y, double z, double w) {
  return Eigen::Quaternionf(static_cast<float>(w), static_cast<float>(x), static_cast<float>(y), static_cast<float>(z))
      .toRotationMatrix();
}

Eigen::Affine3f deskewOdomTransform(const ImuOdometry& r) {
  Eigen::Affine3f t = Eigen::Affine3f::Identity();
  t.linear() = deskewRotation(r.orientation[0], r.orientation[1], r.orientation[2], r.orientation[3]);
  t.translation() = Eigen::Vector3f(r.x, r.y, r.z);
  return t;
}

// Of the first neighbouring pair (a, b) with b later than time, the one
// nearer in time (a on a tie); nullptr when no pair qualifies.
const ImuOdometry* deskewNearestRecord(const std::deque<ImuOdometry>& records, double time) {
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    const ImuOdometry& a = records[i];
    const ImuOdometry& b = records[i + 1];
    if (b.timestamp > time) return std::fabs(b.timestamp - time) < std::fabs(a.timestamp - time) ? &b : &a;
  }
  return nullptr;
}

}  // namespace

void DataPreprocess::resetScanState() {
  laserCloudIn->clear();
  rangeImage.setConstant(std::max(0, paramServer->N_SCAN), std::max(0, paramServer->Horizon_SCAN), FLT_MAX);
  awaitingFirstPoint = true;
  odomShiftValid = false;
  odomShiftX = odomShiftY = odomShiftZ = 0.0f;
  cloudInfo.scanTime = 0.0;
  cloudInfo.imuOrientationValid = 0;
  cloudInfo.odomStartValid = 0;
  cloudInfo.meanRange = 0.0f;
  cloudInfo.reservedCount = 0;
  cloudInfo.pcdIndex = 0;
  cloudInfo.bandPointCount = 0;
  cloudInfo.reservedFlag = false;
  cloudInfo.fewScansLeft = false;
  cloudInfo.scanValid = false;
  cloudInfo.gpsAvailable = false;
  cloudInfo.cloudSpare->clear();
  cloudInfo.cloudNear->clear();
  cloudInfo.cloudFar->clear();
}

void DataPreprocess::collectImuOrientation() {
  cloudInfo.imuOrientationValid = 0;
  if (imuQueue.empty()) return;
  while (!imuQueue.empty() && imuQueue.front().timestamp < timeScanCur - 0.05) imuQueue.pop_front();
  if (imuQueue.empty()) return;
  imuOrientationQueue.clear();

  if (timeScanCur < imuLastTime) {
    // A single sample time spans nothing; the scan then counts as the start.
    const double span = imuLastTime - imuFirstTime;
    const double p = span > 0.0 ? std::max(0.0, timeScanCur - imuFirstTime) / span * 100.0 : 0.0;
    runPercent = std::clamp(static_cast<int>(p), 1, 100);
  }

  for (const IMU_DATA& s : imuQueue) {
    if (s.timestamp <= timeScanCur)
      std::copy(std::begin(s.orientation), std::end(s.orientation), std::begin(cloudInfo.imuStartOrientation));
    imuOrientationQueue.push_back(
        ImuOrientation{s.timestamp, s.orientation[0], s.orientation[1], s.orientation[2], s.orientation[3]});
    if (s.timestamp > timeScanNext + 0.05) break;
  }
  cloudInfo.imuOrientationValid = 1;
}

bool DataPreprocess::odomMotionIsLinear() const {
  const std::size_t n = odomQueue.size();
  if (n < 6) return false;
  float speed_sum = 0.0f;
  Eigen::Vector3f position_sum = Eigen::Vector3f::Zero();
  for (const ImuOdometry& r : odomQueue) {
    speed_sum += vectorLength2f(r.velocity[0], r.velocity[1]);
    position_sum += Eigen::Vector3f(r.x, r.y, r.z);
  }
  const float count = static_cast<float>(n);
  const float mean_speed = speed_sum / count;
  const Eigen::Vector3f mean = position_sum / count;
  if (!paramServer->imu_odom || !(mean_speed >= paramServer->min_motion_hreshold) || !currentPose.movedFromOrigin)
    return false;

  Eigen::Matrix3f covariance = Eigen::Matrix3f::Zero();
  for (const ImuOdometry& r : odomQueue) {
    const Eigen::Vector3f d = Eigen::Vector3f(r.x, r.y, r.z) - mean;
    covariance += d * d.transpose();
  }
  covariance /= count;
  // Eigenvalues in increasing order: the largest is the last.
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3f> solver(covariance, Eigen::EigenvaluesOnly);
  if (solver.info() != Eigen::Success) return false;
  const float largest = solver.eigenvalues()[2];
  const float second = solver.eigenvalues()[1];
  return second != 0.0f && largest / second > 15.0f;
}

void DataPreprocess::odomDeskewInfo() {
  cloudInfo.odomStartValid = 0;
  if (odomQueue.empty()) return;
  while (!odomQueue.empty() && odomQueue.front().timestamp < timeScanCur - 0.01) odomQueue.pop_front();
  if (odomQueue.empty()) return;
  if (odomQueue.front().timestamp > timeScanCur) {
    QLSLAM_LOG << "<<<<odomQueue.front().timestamp > timeScanCur>>>>";
    return;
  }
  const ImuOdometry* start = deskewNearestRecord(odomQueue, timeScanCur);
  if (!start) return;
  cloudInfo.odomStartValid = 1;
  std::copy(std::begin(start->orientation), std::end(start->orientation), std::begin(cloudInfo.odomStartOrientation));
  cloudInfo.odomStartPosition[0] = start->x;
  cloudInfo.odomStartPosition[1] = start->y;
  cloudInfo.odomStartPosition[2] = start->z;
  odomShiftValid = false;

  if (odomQueue.back().timestamp < timeScanNext) {
    QLSLAM_LOG << "odomQueue.back().timestamp < timeScanNext>>>>";
    return;
  }
  const ImuOdometry* end = deskewNearestRecord(odomQueue, timeScanNext);
  if (!end) return;
  const Eigen::Vector3f shift = (deskewOdomTransform(*start).inverse() * deskewOdomTransform(*end)).translation();
  odomShiftX = shift.x();
  odomShiftY = shift.y();
  odomShiftZ = shift.z();
  odomShiftValid = true;
}

pcl::PointXYZI DataPreprocess::undistortPoint(const pcl::PointXYZI& q, double t) {
  if (!cloudInfo.imuOrientationValid || !paramServer->imuAberrationFlag || imuOrientationQueue.size() < 3) return q;
  const ImuOrientation* a = nullptr;
  const ImuOrientation* b = nullptr;
  for (std::size_t i = 0; i + 1 < imuOrientationQueue.size(); ++i) {
    if (imuOrientationQueue[i].timestamp < t && t <= imuOrientationQueue[i + 1].timestamp) {
      a = &imuOrientationQueue[i];
      b = &imuOrientationQueue[i + 1];
      break;
    }
  }
  if (!a) return q;
  const QuaternionXyzw o =
      quaternionSlerp({a->x, a->y, a->z, a->w}, {b->x, b->y, b->z, b->w}, (t - a->timestamp) / (b->timestamp - a->timestamp));
  float sx = 0.0f;
  float sy = 0.0f;
  if (cloudInfo.odomStartValid && odomShiftValid) {
    const float f = static_cast<float>((t - timeScanCur) / (timeScanNext - timeScanCur));
    sx = f * odomShiftX;
    sy = f * odomShiftY;
  }
  Eigen::Affine3f transform = Eigen::Affine3f::Identity();
  transform.linear() = deskewRotation(o[0], o[1], o[2], o[3]);
  if (awaitingFirstPoint) scanStartRotation = transform.linear();
  // T's rotation is the absolute orientation, so its translation belongs in
  // that frame too: the shift, taken out of the start frame by the first
  // point's orientation. scanStartInverse * T then moves each point by its
  // share of the shift in the start frame at any heading; the shift put in
  // unturned would be turned by the inverse heading and point elsewhere.
  transform.translation() = scanStartRotation * Eigen::Vector3f(sx, sy, 0.0f);
  if (awaitingFirstPoint) {
    scanStartInverse = transform.inverse();
    awaitingFirstPoint = false;
  }
  const Eigen::Vector3f moved = (scanStartInverse * transform) * Eigen::Vector3f(q.x, q.y, q.z);
  pcl::PointXYZI out;
  out.x = moved.x();
  out.y = moved.y();
  out.z = moved.z();
  out.intensity = q.intensity;
  return out;
}

void DataPreprocess::projectScan() {
  const ParamServer& p = *paramServer;
  const int rows = static_cast<int>(rangeImage.rows());
  const int columns = static_cast<int>(rangeImage.cols());
  const float column_step_deg = 360.0f / static_cast<float>(p.Horizon_SCAN);
  int kept = 0;
  float range_sum = 0.0f;
  for (const PointXYZIRT& point : laserCloudIn->points) {
    const Eigen::Vector3d body =
        p.lbRotation * Eigen::Vector3d(point.x, point.y, point.z) + p.lbTranslation;
    pcl::PointXYZI q;
    q.x = static_cast<float>(body.x());
    q.y = static_cast<float>(body.y());
    q.z = static_cast<float>(body.z());
    q.intensity = point.intensity;
    const int row = point.ring;
    if (row >= p.N_SCAN || row >= rows) continue;
    const float angle_deg = std::atan2(q.x, q.y) * static_cast<float>(180.0 / M_PI);
    const float column_f = static_cast<float>(p.Horizon_SCAN / 2) - std::round((angle_deg - 90.0f) / column_step_deg);
    // A point whose coordinates are not numbers has no column (and no range).
    if (!std::isfinite(column_f)) continue;
    int column = static_cast<int>(column_f);
    if (column >= p.Horizon_SCAN) column -= p.Horizon_SCAN;
    if (column < 0 || column >= p.Horizon_SCAN || column >= columns) continue;
    const float range = pointRange(q);
    if (!std::isfinite(range)) continue;
    if (range > p.lidar_max_dis || range < p.lidar_min_dis) continue;
    float& cell = rangeImage(row, column);
    if (cell != FLT_MAX) continue;
    cell = range;
    const pcl::PointXYZI u = undistortPoint(q, point.timestamp);
    ++kept;
    range_sum += range;
    if (p.scan_match_mindis < range && range < p.scan_match_maxdis) ++cloudInfo.bandPointCount;
    (range <= p.farPointsTH ? cloudInfo.cloudNear : cloudInfo.cloudFar)->push_back(u);
  }
  cloudInfo.meanRange =
      kept > 0 ? range_sum / static_cast<float>(kept) : std::numeric_limits<float>::quiet_NaN();
}

}  // namespace ql::qlslam_mapper
