// The scan delivery: the numbered PCD frames that the conversion writes into
// the temporary folder while the run goes on, the frame queue that holds them,
// the two fetches of the map optimisation and the per-scan step that makes
// the scan record of the frame at the front of the queue.
#include <pcl/point_cloud.h>

#include <QtCore/QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "input/DataPreprocess.h"
#include "input/Sensor_text_lines.h"
#include "preprocess/IMUPreintegration.h"
#include "util/PcdFrameReader.h"
#include "util/common_functions.h"
#include "util/qlslam_log.h"
#include "util/quaternionSlerp.h"

namespace ql::qlslam_mapper {

namespace {

// During the first fetch the queue is filled up to this many frames; later
// fetches load one frame while it holds at most kRefillAtMost.
constexpr std::size_t kFirstFetchFrames = 50;
constexpr std::size_t kRefillAtMost = 19;
constexpr int kScanAttempts = 10;
// A frame with fewer points is no scan; the first scan needs this many
// projected points.
constexpr std::size_t kMinFramePoints = 100;
constexpr std::size_t kMinFirstScanPoints = 20;
// Motor samples within this many seconds of the scan start tag the scan.
constexpr double kMotorWindow_s = 0.005;
// The pauses between two looks for a frame.
constexpr int kShortWait_ms = 5;
constexpr int kLongWait_ms = 600;

}  // namespace

std::string DataPreprocess::framePath(std::int32_t n) const {
  return paramServer->project_tempPath + std::to_string(n) + ".pcd";
}

bool DataPreprocess::waitForFrame(const std::string& current, const std::string& next) {
  if (!paramServer->getPcdConversionDone()) {
    if (next.empty()) {
      while (!paramServer->getPcdConversionDone()) {
        frameWaitSleep(kShortWait_ms);
        if (utf8_file_readable(current)) return false;
      }
    } else {
      // The conversion writes the frames in number order: once the next one
      // exists, the current one is complete.
      if (utf8_file_readable(next)) return false;
      while (!paramServer->getPcdConversionDone()) {
        frameWaitSleep(kShortWait_ms);
        if (utf8_file_readable(next)) return false;
        frameWaitSleep(kLongWait_ms);
      }
    }
  }
  return !utf8_file_readable(current);
}

bool DataPreprocess::checkAndReadLidarData() {
  const std::string current = framePath(nextPcdIndex);
  const std::string next = framePath(nextPcdIndex + 1);
  noMoreFrames = waitForFrame(current, next);
  if (noMoreFrames) return false;
  auto cloud = std::make_shared<pcl::PointCloud<PointXYZIRT>>();
  // Any failed parse keeps the frame out of the queue, whose entries are all
  // loaded frames; the same number is tried again on the next call.
  if (loadPcdFrame(current, *cloud) != 0) {
    QLSLAM_LOG << "no_pcd_file!";
    return false;
  }
  QueuedScan entry;
  entry.pcdIndex = nextPcdIndex;
  entry.cloud = cloud;
  frameQueue.push_back(entry);
  // A negative skip would read frames again; the number only grows.
  nextPcdIndex += 1 + std::max(0, paramServer->cloud_add);
  return true;
}

bool DataPreprocess::refillFrameQueue() {
  if (firstFetch) {
    while (frameQueue.size() < kFirstFetchFrames) {
      if (noMoreFrames) return true;
      if (!checkAndReadLidarData()) return false;
    }
    return true;
  }
  if (!noMoreFrames && frameQueue.size() <= kRefillAtMost) return checkAndReadLidarData();
  return true;
}

void DataPreprocess::interpolateImu(const IMU_DATA& a, const IMU_DATA& b, double step_s) {
  const double gap = b.timestamp - a.timestamp;
  // A step that is not positive would never end the gap.
  if (!(step_s > 0.0) || !(step_s <= gap)) return;
  const double count_f = std::ceil(gap / step_s);
  if (!(count_f <= static_cast<double>(std::numeric_limits<int>::max()))) return;
  const int n = static_cast<int>(count_f);
  IMU_DATA s;
  for (int i = 0; i < 3; ++i) {
    s.angular_velocity[i] = (a.angular_velocity[i] + b.angular_velocity[i]) * 0.5f;
    s.linear_acceleration[i] = (a.linear_acceleration[i] + b.linear_acceleration[i]) * 0.5f;
  }
  const QuaternionXyzw qa{a.orientation[0], a.orientation[1], a.orientation[2], a.orientation[3]};
  const QuaternionXyzw qb{b.orientation[0], b.orientation[1], b.orientation[2], b.orientation[3]};
  for (int k = 1; k < n; ++k) {
    s.timestamp = a.timestamp + k * (gap / n);
    const QuaternionXyzw o = quaternionSlerp(qa, qb, static_cast<double>(k) / n);
    std::copy(o.begin(), o.end(), std::begin(s.orientation));
    imuQueue.push_back(s);
  }
}

void DataPreprocess::interpolateImuQueue() {
  imuQueue.clear();
  if (imuOptQueue.size() < 2) {
    imuQueue = imuOptQueue;
    return;
  }
  const double step_s = static_cast<double>(paramServer->imu_tp);
  for (std::size_t i = 0; i + 1 < imuOptQueue.size(); ++i) {
    imuQueue.push_back(imuOptQueue[i]);
    interpolateImu(imuOptQueue[i], imuOptQueue[i + 1], step_s);
  }
  imuQueue.push_back(imuOptQueue.back());
}

Cloud_Info DataPreprocess::getPreData() {
  if (!firstFetch) return cloudInfo;
  if (readMotorData()) QLSLAM_LOG << "first__read__motor__data__ok!!!";
  if (readImuData()) {
    imuQueue = imuOptQueue;
    QLSLAM_LOG << "first__read__imu__data__ok!!!";
  }
  if (readGpsData()) QLSLAM_LOG << "first__read__gps__data__ok!!!";
  if (paramServer->imuInterpolationFlag) {
    interpolateImuQueue();
    imuOptQueue = imuQueue;
    QLSLAM_LOG << "imu__data__imuInterpolation__ok!!!";
  }
  if (refillFrameQueue()) QLSLAM_LOG << "first__read__lidar__data__ok!!!";
  const bool valid = processNextScan();
  cloudInfo.scanValid = valid;
  firstFetch = false;
  return cloudInfo;
}

Cloud_Info DataPreprocess::getNextData(const ScanPose& pose) {
  currentPose = pose;
  if (!firstFetch) {
    refillFrameQueue();
    const bool valid = processNextScan();
    cloudInfo.scanValid = valid;
    cloudInfo.fewScansLeft = frameQueue.size() < 4;
  }
  return cloudInfo;
}

bool DataPreprocess::processNextScan() {
  for (int attempt = 1;; ++attempt) {
    resetScanState();
    bool ok = cachePointCloud();
    if (ok) {
      collectImuOrientation();
      if (!firstFetch) {
        odomQueue.clear();
        if (imuPreintegration->correctAndPropagate(currentPose, imuOptQueue, timeScanNext + 0.01, odomQueue)) {
          if (odomMotionIsLinear())
            odomDeskewInfo();
          else
            odomQueue.clear();
        }
      }
      projectScan();
      ok = setReturnClouds();
    }
    if (ok) {
      extractGpsData();
      tagMotorAngle();
      return true;
    }
    if (frameQueue.size() < 3 || attempt >= kScanAttempts) return false;
  }
}

bool DataPreprocess::cachePointCloud() {
  // A scan needs the frame after it for its end time.
  if (frameQueue.size() <= 2) return false;
  curPcdIndex = frameQueue.front().pcdIndex;
  laserCloudIn = frameQueue.front().cloud;
  frameQueue.pop_front();
  if (laserCloudIn->size() < kMinFramePoints) {
    curPcdIndex = frameQueue.front().pcdIndex;
    laserCloudIn = frameQueue.front().cloud;
    frameQueue.pop_front();
    QLSLAM_LOG << "lasercloud__in__size:" << static_cast<qulonglong>(laserCloudIn->size());
    return false;
  }

  double period = scanPeriod;
  if (period <= 0.0) {
    period = paramServer->Frequency_Lidar > 0 ? 1.0 / paramServer->Frequency_Lidar
                                              : std::numeric_limits<double>::infinity();
    scanPeriod = period;
  }
  timeScanCur = laserCloudIn->points.front().timestamp;
  const pcl::PointCloud<PointXYZIRT>& next = *frameQueue.front().cloud;
  if (next.empty()) {
    // A frame without points has no start time to end this scan with; the
    // scan then lasts one period.
    QLSLAM_LOG << "next pcd without points:" << frameQueue.front().pcdIndex;
    timeScanNext = timeScanCur + period;
  } else {
    timeScanNext = next.points.front().timestamp;
  }
  QLSLAM_LOG << "timeScanCur: " << fixedDecimals(timeScanCur).c_str();
  QLSLAM_LOG << "timeScanNext: " << fixedDecimals(timeScanNext).c_str();
  QLSLAM_LOG << " laserCloudIn->size() = " << static_cast<qulonglong>(laserCloudIn->size());
  if (!(timeScanNext > timeScanCur)) {
    QLSLAM_LOG << "Pcd time is error!!!";
    return false;
  }

  // A gap in the recording does not stretch the scan.
  const double rate_limit =
      paramServer->Frequency_Lidar > 0 ? 2.0 / paramServer->Frequency_Lidar : std::numeric_limits<double>::infinity();
  if (timeScanNext - timeScanCur > std::max(rate_limit, 4.0 * period)) timeScanNext = timeScanCur + period;
  scanPeriod = timeScanNext - timeScanCur;

  if (!laserCloudIn->is_dense) {
    QLSLAM_LOG << "laserCloudIn->is_dense == false";
    return false;
  }
  QLSLAM_LOG << "process pcd index: " << curPcdIndex;

  if (imuQueue.empty()) {
    QLSLAM_LOG << "imuQueue.empty()";
    return false;
  }
  const bool covers_start = imuQueue.front().timestamp <= timeScanCur;
  const bool covers_end = imuQueue.back().timestamp >= timeScanNext;
  if (covers_start && covers_end) return true;
  if (imuQueue.front().timestamp > timeScanCur) QLSLAM_LOG << "imuQueue.front().timestamp > timeScanCur";
  if (imuQueue.back().timestamp < timeScanNext) QLSLAM_LOG << "imuQueue.back().timestamp < timeScanNext";
  return false;
}

bool DataPreprocess::setReturnClouds() {
  cloudInfo.scanTime = timeScanCur;
  cloudInfo.fewScansLeft = false;
  cloudInfo.pcdIndex = curPcdIndex;
  if (firstFetch) {
    const std::size_t total = cloudInfo.cloudNear->size() + cloudInfo.cloudFar->size();
    if (total < kMinFirstScanPoints) {
      QLSLAM_LOG << "DataPreprocess---cloud->size():" << static_cast<qulonglong>(total);
      return false;
    }
  }
  if (frameQueue.size() <= 3) cloudInfo.fewScansLeft = true;
  return true;
}

void DataPreprocess::tagMotorAngle() {
  while (!motorQueue.empty() && motorQueue.front().timestamp < timeScanCur - kMotorWindow_s) motorQueue.pop_front();
  while (!motorQueue.empty() && motorQueue.front().timestamp < timeScanCur + kMotorWindow_s) {
    cloudInfo.motorAngle = motorQueue.front().angle;
    cloudInfo.motorAvailable = true;
    motorQueue.pop_front();
  }
}

}  // namespace ql::qlslam_mapper
