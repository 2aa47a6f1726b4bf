// The per-scan mapping step: the pose guess from the IMU, the odometry and
// GNSS, the scan's down-sampling, the weighted point-to-plane matching
// against the local map and the Gauss-Newton refinement guarded against weak
// directions.
#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <pcl/common/eigen.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "mapping/LocalMapSearch.h"
#include "mapping/MAPOptimization.h"
#include "mapping/ScanMatchDegeneracy.h"
#include "util/qlslam_log.h"
#include "util/quaternionToEuler.h"

namespace ql::qlslam_mapper {

namespace {

// The arrays hold x, y, z, w, while Eigen's constructor takes w first, so the last element is
// passed first.
Eigen::Quaterniond quaternionOf(const double q[4]) { return Eigen::Quaterniond(q[3], q[0], q[1], q[2]); }

// The quaternion is normalised first because toRotationMatrix() gives a pure rotation only for a
// unit quaternion. The translation stays zero, which initialGuessFromImu relies on when it builds
// increments from these transforms.
Eigen::Affine3f rotationAffine(const double q[4]) {
  Eigen::Affine3f a = Eigen::Affine3f::Identity();
  a.linear() = quaternionOf(q).normalized().toRotationMatrix().cast<float>();
  return a;
}

// Spreads the low 10 bits of v to every third bit.
std::uint32_t spreadBits(std::uint32_t v) {
  // Ten bits are all that fit when three spread values share a 32-bit key. The steps below part
  // the bits in ever smaller groups, for example 5 (binary 101) becomes 65, with bits 0 and 6 set.
  v &= 0x3ffu;
  v = (v | (v << 16)) & 0x030000ffu;
  v = (v | (v << 8)) & 0x0300f00fu;
  v = (v | (v << 4)) & 0x030c30c3u;
  v = (v | (v << 2)) & 0x09249249u;
  return v;
}

// The point indices sorted by the Z-order of their 1 m cells (ties in
// index order). Only the order of independent per-point work changes.
std::vector<std::uint32_t> cacheFriendlyOrder(const pcl::PointCloud<pcl::PointXYZI>& cloud) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keyed(cloud.size());
  // The offset of 512 maps coordinates from -512 m up to 512 m onto 0 to 1023, so -3.2 gives floor
  // -4 and cell 508. Anything beyond is clamped to the edge cell, and a non-finite coordinate goes
  // to cell 0 because casting it to an integer would be undefined.
  const auto cell = [](float v) {
    const float c = std::floor(v) + 512.0f;
    return static_cast<std::uint32_t>(std::clamp(std::isfinite(c) ? c : 0.0f, 0.0f, 1023.0f));
  };
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    const pcl::PointXYZI& p = cloud.points[i];
    // x takes bits 0, 3, 6 and so on, y the bits after them and z the next, which makes a 30-bit
    // key in which nearby cells mostly get nearby values.
    const std::uint32_t key = spreadBits(cell(p.x)) | (spreadBits(cell(p.y)) << 1) | (spreadBits(cell(p.z)) << 2);
    keyed[i] = {key, static_cast<std::uint32_t>(i)};
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::uint32_t> order(keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].second;
  return order;
}

}  // namespace

// Expects the eigenvalues in descending order with eigenvector i in row i, as cv::eigen delivers
// them. The result maps a pose step to the same step without its part along the weak directions,
// and the return value tells whether there were any.
bool weakDirectionProjection(const Eigen::Matrix<float, 6, 1>& eigenvalues, const Eigen::Matrix<float, 6, 6>& eigenvectors,
                             Eigen::Matrix<float, 6, 6>& projection) {
  constexpr float kWeakBelow = 30.0f;
  Eigen::Matrix<float, 6, 6> kept = eigenvectors;
  bool degenerate = false;
  // The walk starts at the smallest eigenvalue and stops at the first that is not weak: 900, 400,
  // 120, 50, 20, 3 clears rows 5 and 4. The negated comparison makes a NaN stop the walk too.
  for (int i = 5; i >= 0; --i) {
    if (!(eigenvalues(i) < kWeakBelow)) break;
    kept.row(i).setZero();
    degenerate = true;
  }
  cv::Mat v(6, 6, CV_32F), v2(6, 6, CV_32F);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) {
      v.at<float>(r, c) = eigenvectors(r, c);
      v2.at<float>(r, c) = kept(r, c);
    }
  // Multiplying a step by v2 gives its components along the eigenvectors, with zeros for the weak
  // ones, and the inverse of v turns them back into pose coordinates. With no row cleared the
  // product is the identity up to rounding.
  const cv::Mat p = v.inv() * v2;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) projection(r, c) = p.at<float>(r, c);
  return degenerate;
}

// Writes the raised values back into the parameters themselves. It has to run before
// matchScanToMap, whose plane fit indexes neighbours 0 to 4 without checking how many there are.
void MAPOptimization::raiseNeighbourCounts() {
  if (params->surf_num >= 5 && params->scan_s_search_n >= 5) return;
  QLSLAM_LOG << "surf_num " << params->surf_num << " scan_s_search_n " << params->scan_s_search_n
             << " raised to at least 5: the plane check reads five neighbours";
  params->surf_num = std::max(params->surf_num, 5);
  params->scan_s_search_n = std::max(params->scan_s_search_n, 5);
}

// A pose array holds roll, pitch, yaw in elements 0 to 2 and x, y, z in 3 to 5, whereas PCL takes
// the translation first, hence the swapped order.
Eigen::Affine3f MAPOptimization::poseArrayToAffine(const float pose[6]) {
  return pcl::getTransformation(pose[3], pose[4], pose[5], pose[0], pose[1], pose[2]);
}

// mapTransform is a cached form of currentPose. Code that changes currentPose must call this
// before pointToMap is used again, or points are moved with the old pose.
void MAPOptimization::updatePoseTransform() { mapTransform = poseArrayToAffine(currentPose); }

pcl::PointXYZI MAPOptimization::pointToMap(const pcl::PointXYZI& point) const {
  pcl::PointXYZI out;
  out.getVector3fMap() = mapTransform * point.getVector3fMap();
  out.intensity = point.intensity;
  return out;
}

// A repeated point becomes a repeated row in the least-squares system, so one extra copy doubles
// its weight. Both clouds grow together because gaussNewtonStep pairs them by index.
void MAPOptimization::addMatchedPoint(const pcl::PointXYZI& point, const pcl::PointXYZI& coefficient, int extraCopies) {
  for (int i = 0; i <= extraCopies; ++i) {
    matchedPoints->push_back(point);
    matchedCoefficients->push_back(coefficient);
  }
}

// Runs one scan through guess, down-sampling, wait for the local map, iterative matching and
// key-frame saving, in that order. A scan that is invalid or flagged fewScansLeft only switches
// the state to kStateSave.
void MAPOptimization::mappingProcess() {
  const ParamServer& p = *params;
  if (cloudInfo.fewScansLeft || !cloudInfo.scanValid) {
    setMappingState(kStateSave);
    return;
  }
  setMappingState(kStateProcessing);
  scanTime = cloudInfo.scanTime;
  // The scan is deep-copied because downsampleCurrentScan appends to laserCloudLast. The clouds in
  // cloudInfo are then replaced by new empty ones rather than cleared, so other holders of the old
  // pointers keep their data.
  laserCloudLast.reset(new pcl::PointCloud<pcl::PointXYZI>(*cloudInfo.cloudNear));
  laserCloudFarLast.reset(new pcl::PointCloud<pcl::PointXYZI>(*cloudInfo.cloudFar));
  cloudInfo.cloudNear.reset(new pcl::PointCloud<pcl::PointXYZI>);
  cloudInfo.cloudFar.reset(new pcl::PointCloud<pcl::PointXYZI>);
  // A scan that kept no point has no mean range; the previous one keeps the
  // local-map, leaf and threshold bands defined.
  if (std::isfinite(cloudInfo.meanRange)) {
    // The local-map and loop threads read it under the same lock.
    std::lock_guard<std::mutex> lock(mapMutex);
    scanMeanRange = cloudInfo.meanRange;
  }

  // The parameter is compared with a time difference, so it acts as a minimum interval and not as
  // a frequency: at 0.15, a scan stamped 10.1 after one processed at 10.0 is skipped.
  if (scanTime - lastProcessedTime >= p.fast_mapping_hz) {
    lastProcessedTime = scanTime;
    // The guess overwrites currentPose in place, so the angles are kept to be put back if it
    // yields NaN. Otherwise each later guess, which builds on the previous pose, would be NaN as
    // well.
    const float kept[3] = {currentPose[0], currentPose[1], currentPose[2]};
    initialGuessFromImu();
    if (std::isnan(currentPose[0]) || std::isnan(currentPose[1]) || std::isnan(currentPose[2])) {
      QLSLAM_LOG << "transformTobeMapped_imu = " << currentPose[0] << "   " << currentPose[1] << "   " << currentPose[2];
      std::copy(kept, kept + 3, currentPose);
      setMappingState(kStateRunning);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mapMutex);
      downsampleCurrentScan(cloudInfo.bandPointCount);
    }
    // The local-map thread clears the flag; once that thread has left its
    // body (the run ended, or it failed) nothing would, so the wait stops.
    while (localMapRunning.load()) {
      {
        // The lock covers only the read of the flag and is released before the sleep, so the
        // local-map thread can take the mutex to finish its refresh.
        std::lock_guard<std::mutex> lock(mapMutex);
        if (!mapRefreshPending) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Held from here through matching, key-frame saving and the feedback, so the map cloud and the
    // key poses stay the same across all iterations of this scan.
    std::lock_guard<std::mutex> lock(mapMutex);
    const Eigen::Vector3f guessed(currentPose[3], currentPose[4], currentPose[5]);
    const int keys = static_cast<int>(cloudKeyPositions->size());
    const bool map_ready = !laserCloudSurfFromMapDS->empty();
    // Without a key frame, enough points or a map, matching is skipped and the guess itself goes
    // on as the pose. This is how the very first scan gets through.
    if (keys > 0 && laserCloudLastDSNum > p.surfFeatureMinValidNum && map_ready) {
      // Few key frames mean a thin map and a rougher start, so the iteration count is doubled, for
      // example from 10 to 20.
      int iterations = p.opt_num;
      if (keys < p.fixed_num) iterations *= 2;
      // submapRangeMax is the farthest point range matchScanToMap accepts. Early on it follows the
      // scene in steps of 15 m: a mean range of 23 m gives 15 * ceil(2.3) = 45 m.
      if (keys < p.fixed_num + 30)
        submapRangeMax = 15.0 * std::ceil(scanMeanRange / 10.0);
      else
        submapRangeMax = p.scan_match_maxdis;
      // matchScanToMap rebuilds the order only when its size differs from the scan's, so a scan
      // with as many points as the previous one would otherwise keep that scan's order.
      matchOrder.clear();
      for (int i = 0; i < iterations; ++i) {
        matchedPoints->clear();
        matchedCoefficients->clear();
        matchScanToMap();
        if (gaussNewtonStep(i)) break;
      }
    }
    saveKeyFramesAndFactor();
    obtain_gps_2_lidar_transform();
    correctPoses();

    // Taken after the three calls above so that it includes their changes to currentPose. Its
    // height is the reference for the GNSS height step in the next guess.
    std::copy(currentPose, currentPose + 6, transformBefore);
    // A result more than 0.2 m from the guess means the odometry prediction did not fit. The next
    // guess then takes a new odometry reference and uses the IMU increment instead.
    if ((Eigen::Vector3f(currentPose[3], currentPose[4], currentPose[5]) - guessed).norm() > 0.2f)
      resetInitialGuess = true;

    mappedPoseFeedback.timestamp = scanTime;
    mappedPoseFeedback.x = currentPose[3];
    mappedPoseFeedback.y = currentPose[4];
    mappedPoseFeedback.z = currentPose[5];
    // Yaw times pitch times roll is the same convention as poseArrayToAffine and gaussNewtonStep;
    // another order would describe a different rotation.
    const Eigen::Quaterniond q(Eigen::AngleAxisd(currentPose[2], Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(currentPose[1], Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(currentPose[0], Eigen::Vector3d::UnitX()));
    mappedPoseFeedback.orientation.x = q.x();
    mappedPoseFeedback.orientation.y = q.y();
    mappedPoseFeedback.orientation.z = q.z();
    mappedPoseFeedback.orientation.w = q.w();
    mappedPoseFeedback.movedFromOrigin = Eigen::Vector3f(currentPose[3], currentPose[4], currentPose[5]).norm() > 1.0f;
    mappedPoseFeedback.resetMarker = correctionCount != 0 ? 1 : 0;
  }
  setMappingState(kStateRunning);
}

// Before the first key frame the pose takes the absolute IMU orientation. After that the previous
// pose is advanced by an odometry increment or, failing that, by an IMU rotation increment, and
// GNSS may then replace the position. With neither source valid, currentPose stays as it was.
void MAPOptimization::initialGuessFromImu() {
  const ParamServer& p = *params;
  const auto propagatedOrientation = [this](const Eigen::Matrix3d& rotation) {
    const Eigen::Quaterniond q(rotation);
    const double xyzw[4] = {q.x(), q.y(), q.z(), q.w()};
    quaternionToEulerd(xyzw, cloudInfo.reservedValues[0], cloudInfo.reservedValues[1], cloudInfo.reservedValues[2]);
    cloudInfo.reservedValid = true;
  };
  const auto gnssPosition = [this, &p]() {
    if (!p.gpsEnableFlag || !cloudInfo.gpsAvailable || !cloudInfo.motorAvailable || !gnssInitialised) return;
    double x = 0.0, y = 0.0, z = 0.0;
    getGpsAntennaPosition(x, y, z);
    currentPose[3] = static_cast<float>(x);
    currentPose[4] = static_cast<float>(y);
    const float new_z = static_cast<float>(z);
    const float step = new_z - transformBefore[5];
    // With smoothing on, a height jump above 0.2 m is approached by at most 0.05 m per scan: from
    // 5.0 to a measured 5.6 the guess is 5.05. Smaller steps are taken whole.
    if (p.gpsSmoothEnableFlag && std::fabs(step) > 0.2f)
      currentPose[5] = transformBefore[5] + std::clamp(step, -0.05f, 0.05f);
    else
      currentPose[5] = new_z;
  };
  const Eigen::Matrix3d imu_rotation = quaternionOf(cloudInfo.imuStartOrientation).normalized().toRotationMatrix();

  if (cloudKeyPositions->empty()) {
    quaternionToEulerf(cloudInfo.imuStartOrientation, currentPose[0], currentPose[1], currentPose[2]);
    // Without heading initialisation the map's yaw starts at zero, so the map is aligned with the
    // starting heading. Roll and pitch still come from the IMU to keep it level.
    if (!p.useImuHeadingInitialization) currentPose[2] = 0.0f;
    prevOdometryAvailable = false;
    prevImuTransform = rotationAffine(cloudInfo.imuStartOrientation);
    // Recorded so that an odometry guess right after this one has a defined
    // orientation to propagate.
    imuRotationAtGuess = imu_rotation;
    // Built from currentPose, after the yaw may have been cleared, while imuRotationAtGuess keeps
    // the raw IMU heading. Together the pair holds the offset between the IMU frame and the map
    // frame.
    mapRotationAtGuess = poseArrayToAffine(currentPose).linear().cast<double>();
    return;
  }

  if (cloudInfo.odomStartValid == 1) {
    float r = 0.0f, pi = 0.0f, y = 0.0f;
    quaternionToEulerf(cloudInfo.odomStartOrientation, r, pi, y);
    // The height is fixed at 0, so the odometry contributes planar position and orientation only.
    const Eigen::Affine3f b =
        pcl::getTransformation(cloudInfo.odomStartPosition[0], cloudInfo.odomStartPosition[1], 0.0f, r, pi, y);
    if (prevOdometryAvailable && !resetInitialGuess) {
      // The increment is expressed in the previous vehicle frame and applied on the right, so the
      // odometry and map frames need not agree. If odometry goes from (10, 0) to (11, 0) at yaw 0
      // while the pose is (3, 4) at yaw 90 degrees, the guess is (3, 5).
      const Eigen::Affine3f increment = prevOdometryTransform.inverse() * b;
      const Eigen::Affine3f f = poseArrayToAffine(currentPose) * increment;
      pcl::getTranslationAndEulerAngles(f, currentPose[3], currentPose[4], currentPose[5], currentPose[0], currentPose[1],
                                        currentPose[2]);
      prevOdometryTransform = b;
      // Refreshed although odometry was used, so that a later fallback to the IMU adds only the
      // rotation since this scan and does not count earlier turns twice.
      prevImuTransform = rotationAffine(cloudInfo.imuStartOrientation);
      // Applies the IMU rotation since the last IMU-based guess to the map orientation of that
      // guess. The two stored rotations are left alone here, so the span can cover many scans.
      propagatedOrientation(mapRotationAtGuess * imuRotationAtGuess.transpose() * imu_rotation);
      gnssPosition();
      return;
    }
    // A first sample, or one after a reset, has no usable predecessor. It only becomes the
    // reference, and control falls through to the IMU branch for this scan.
    prevOdometryTransform = b;
    prevOdometryAvailable = true;
    resetInitialGuess = false;
  } else {
    // A gap in the odometry drops the reference, so no increment is ever formed across the gap.
    prevOdometryAvailable = false;
  }

  if (cloudInfo.imuOrientationValid == 1) {
    const Eigen::Affine3f b = rotationAffine(cloudInfo.imuStartOrientation);
    // Both transforms are pure rotations, so the product turns the pose without moving it; only
    // gnssPosition can change the position on this path.
    const Eigen::Affine3f increment = prevImuTransform.inverse() * b;
    const Eigen::Affine3f f = poseArrayToAffine(currentPose) * increment;
    const Eigen::Matrix3f m = f.linear();
    currentPose[3] = f.translation().x();
    currentPose[4] = f.translation().y();
    currentPose[5] = f.translation().z();
    currentPose[0] = std::atan2(m(2, 1), m(2, 2));
    // Element (2, 0) of yaw * pitch * roll is -sin(pitch). Rounding can push it just past 1, where
    // asin returns NaN; mappingProcess tests for that.
    currentPose[1] = std::asin(-m(2, 0));
    currentPose[2] = std::atan2(m(1, 0), m(0, 0));
    prevImuTransform = b;
    imuRotationAtGuess = imu_rotation;
    mapRotationAtGuess = m.cast<double>();
    propagatedOrientation(mapRotationAtGuess);
    gnssPosition();
  }
}

// Chooses a voxel leaf from the mean range and the point count, then fills laserCloudLastDS. The
// caller holds mapMutex, and the scan clouds and scanMeanRange must already be set.
void MAPOptimization::downsampleCurrentScan(std::int32_t matchPointCount) {
  const ParamServer& p = *params;
  const float m = scanMeanRange;
  const int keys = static_cast<int>(cloudKeyPositions->size());
  QLSLAM_LOG << " laserCloudFarLast.size(): " << static_cast<qulonglong>(laserCloudFarLast->size());
  const float scene = m < p.dis_s ? m * p.d_sa + p.d_sb : m * p.d_ma + p.d_mb;
  // Between 5000 and 10000 points the factor is proportional to the count; with a
  // downsampleMatchPointTH of 0.0001, 7500 points give 0.75. Sparse scans thus get a finer leaf
  // than dense ones.
  float count_factor = matchPointCount * p.downsampleMatchPointTH;
  if (matchPointCount < 5000)
    count_factor = 0.5f;
  else if (matchPointCount > 10000)
    count_factor = 1.0f;
  // Snaps the leaf to multiples of 5 mm: a factor of 0.5 and a scene value of 0.426 give 0.213,
  // which becomes 0.215.
  const float base = std::round(count_factor * scene / 0.005f) * 0.005f;

  // In a wide scene with few key frames the far points join before the filter and are thinned with
  // the rest. The later append instead adds them unthinned.
  if (m > 10.0f && keys < p.fixed_num) *laserCloudLast += *laserCloudFarLast;
  const auto filterAt = [this](float leaf) { downsampleShared(laserCloudLast, leaf, *laserCloudLastDS); };
  // A small scan (or one before the first key frame) is kept whole; a scan
  // that the leaf thinned below 2000 points is filtered again at half the
  // leaf.
  if (laserCloudLast->size() <= 1500 || keys == 0) {
    *laserCloudLastDS = *laserCloudLast;
  } else {
    filterAt(base * p.d_is);
    // The second pass starts again from the full laserCloudLast, not from the thinned result, so
    // the finer leaf can bring points back.
    if (laserCloudLastDS->size() < 2000) filterAt(0.5f * base * p.d_is);
  }
  if (m < 10.0f || keys >= p.fixed_num) {
    *laserCloudLastDS += *laserCloudFarLast;
    *laserCloudLast += *laserCloudFarLast;
  }
  laserCloudFarLast.reset(new pcl::PointCloud<pcl::PointXYZI>);
  // Counted after the far points were added, because mappingProcess compares this number with
  // surfFeatureMinValidNum.
  laserCloudLastDSNum = static_cast<std::int32_t>(laserCloudLastDS->size());
}

// One filter object serves all calls, so the leaf is set each time and calls must not overlap.
// Clearing the input at the end drops the filter's reference, which would otherwise keep the cloud
// alive.
void MAPOptimization::downsampleShared(const pcl::PointCloud<pcl::PointXYZI>::Ptr& input, float leaf,
                                       pcl::PointCloud<pcl::PointXYZI>& output) {
  downSizeFilter.setLeafSize(leaf, leaf, leaf);
  downSizeFilter.setInputCloud(input);
  downSizeFilter.filter(output);
  downSizeFilter.setInputCloud(pcl::PointCloud<pcl::PointXYZI>::ConstPtr());
}

// One matching pass at the current pose: each point is moved into the map, its neighbours are
// searched, a plane is fitted and the weighted residual stored. The caller empties matchedPoints
// and matchedCoefficients first, since this only appends.
void MAPOptimization::matchScanToMap() {
  const ParamServer& p = *params;
  updatePoseTransform();
  const int keys = static_cast<int>(cloudKeyPositions->size());
  const float match_weight = keys < p.fixed_num ? p.match_dis : 1.0f;
  const std::size_t n = laserCloudLastDS->size();
  // A flag of 0 means no match, 1 a match and 2 a match whose five plane distances are all small;
  // a cell of -1 means not counted. Every point has its own slots, so the threads write them
  // without locking.
  std::vector<std::uint8_t> flags(n, 0);
  std::vector<long> cells(n, -1);
  std::vector<pcl::PointXYZI> coefficients(n);

  const float reach = p.scan_match_maxdis;
  const int cx = p.Cell_Size_scan2map_x, cy = p.Cell_Size_scan2map_y, cz = p.Cell_Size_scan2map_z;
  // A non-positive cell size or reach turns the density count off. The cells then stay -1 and the
  // indoor weighting sees a count of zero.
  const bool grid = cx > 0 && cy > 0 && cz > 0 && reach > 0.0f;
  const long nx = grid ? static_cast<long>(2.0f * reach / cx) : 0;
  const long ny = grid ? static_cast<long>(2.0f * reach / cy) : 0;
  const long nz = grid ? static_cast<long>(2.0f * reach / cz) : 0;
  const std::size_t cell_count = static_cast<std::size_t>(nx * ny * nz);
  // The grid spans the whole reach (1.7 million cells at 60 m and 1 m
  // cells) while a scan touches a few thousand: the counts live on between
  // calls and only the touched cells are cleared again below.
  if (matchDensitySize < cell_count || !matchDensity) {
    matchDensitySize = std::max<std::size_t>(cell_count, 1);
    matchDensity.reset(new std::atomic<int>[matchDensitySize]);
    // The new array's atomics are not reliably zero on their own, and the pass depends on all
    // counts being zero when it starts.
    for (std::size_t c = 0; c < matchDensitySize; ++c) matchDensity[c].store(0, std::memory_order_relaxed);
  }
  std::atomic<int>* const density = matchDensity.get();

  const float split = p.dis_s * p.dis_si;
  const bool small_scene = scanMeanRange < p.dis_s;
  const float range_max = static_cast<float>(submapRangeMax);
  const pcl::PointXYZI* points = laserCloudLastDS->points.data();
  if (!localMapSearch) localMapSearch = std::make_shared<LocalMapSearch>();
  localMapSearch->prepare(*laserCloudSurfFromMapDS, localMapVersion);
  const LocalMapSearch& search = *localMapSearch;
  if (matchOrder.size() != n) matchOrder = cacheFriendlyOrder(*laserCloudLastDS);
  const std::uint32_t* const order = matchOrder.data();
  if (!matchMemos) matchMemos = std::make_shared<LocalMapMemos>();
  if (matchMemos->memos.size() != n) matchMemos->memos.assign(n, LocalMapSearch::Memo{});
  // Entries persist between iterations, where most neighbours stay the same. One left by another
  // point is still reusable if its key matches, because a fit depends on the map points and the
  // parameters, not on the scan point.
  if (matchMemos->planes.size() != n) matchMemos->planes.assign(n, LocalMapMemos::Plane{});
  LocalMapSearch::Memo* const memos = matchMemos->memos.data();
  LocalMapMemos::Plane* const planes = matchMemos->planes.data();
  const std::uint64_t generation = search.generation();
  // The plane through the centroid and the first four neighbours, from a
  // column-pivoting Householder QR, and its check on the five.
  const auto fitPlane = [&](const std::vector<int>& indices, int k, float tolerance, LocalMapMemos::Plane& fit) {
    // Set first so that each early return leaves a recorded failure, which is reused just like a
    // successful fit.
    fit.plane = false;
    const auto& map = laserCloudSurfFromMapDS->points;
    Eigen::Vector3f centroid = Eigen::Vector3f::Zero();
    for (const int j : indices) centroid += map[static_cast<std::size_t>(j)].getVector3fMap();
    centroid /= static_cast<float>(k);
    Eigen::Matrix<float, 5, 3> a;
    a.row(0) = centroid.transpose();
    for (int j = 0; j < 4; ++j) a.row(j + 1) = map[static_cast<std::size_t>(indices[j])].getVector3fMap().transpose();
    // Solving n.q = -1 describes the plane as n.q + 1 = 0; dividing by the length of n gives a
    // unit normal and an offset. For the plane z = 2, n is (0, 0, -0.5), so the normal is (0, 0,
    // -1) and the offset 2.
    const Eigen::Matrix<float, 5, 1> b = Eigen::Matrix<float, 5, 1>::Constant(-1.0f);
    Eigen::Vector3f normal = a.colPivHouseholderQr().solve(b);
    const float length = normal.norm();
    if (!(length > 0.0f) || !std::isfinite(length)) return;
    normal /= length;
    const float offset = 1.0f / length;
    int close = 0;
    for (int j = 0; j < 5; ++j) {
      const Eigen::Vector3f q = j == 0 ? centroid : map[static_cast<std::size_t>(indices[j])].getVector3fMap();
      const float distance = std::fabs(normal.dot(q) + offset);
      if (distance > tolerance) return;
      if (distance < p.s_rn) ++close;
    }
    fit.plane = true;
    fit.close = close;
    fit.normal[0] = normal.x();
    fit.normal[1] = normal.y();
    fit.normal[2] = normal.z();
    fit.offset = offset;
  };

#pragma omp parallel
  {
    // The search buffers of this thread, reused from point to point.
    std::vector<int> indices;
    std::vector<float> distances;
#pragma omp for schedule(dynamic, 64)
    for (long visit = 0; visit < static_cast<long>(n); ++visit) {
      // Results go to slot i, in scan order, while the memos and planes go by visit, so matchOrder
      // must not change between iterations if they are to meet the same point again.
      const std::size_t i = order[visit];
      const pcl::PointXYZI& point = points[i];
      // The range is measured in the scan's own frame and rounded to centimetres, so 12.347 counts
      // as 12.35 in all the comparisons below.
      const float r = std::round(point.getVector3fMap().norm() / 0.01f) * 0.01f;
      if (r < p.scan_match_mindis || r > range_max) continue;
      const bool near = r <= p.res_w;
      const float ratio = near ? p.small_si : p.scan_s_rat;
      const float tolerance = near ? p.surf_dis : p.scan_dis_rat;
      const int k = near ? p.surf_num : p.scan_s_search_n;
      float threshold;
      // The allowed neighbour distance grows linearly with range below split and quadratically
      // from there on: at r = 20, factors of 0.001 and 0.1 give 400 * 0.001 + 0.1 = 0.5.
      if (small_scene)
        threshold = r >= split ? r * r * p.sdis2_as + p.sdis2_bs : r * p.sdis_a + p.small_b;
      else
        threshold = r >= split ? r * r * p.large2_a + p.large2_b : r * p.middle_a + p.middle_b;
      if (r > p.far_match_th) threshold *= p.dis_ratio;
      // During the first fixed_num key frames a match_dis below 1 loosens the limit, and the next
      // line doubles it: ratio 1, threshold 0.5 and match_dis 0.5 give 1.0, then 2.0.
      float limit = ratio * threshold / match_weight;
      if (keys < p.fixed_num) limit *= 2.0f;

      const pcl::PointXYZI moved = pointToMap(point);
      if (search.nearest(moved, k, indices, distances, memos[visit]) != k) continue;
      float mean = 0.0f;
      for (const float d : distances) mean += d;
      mean /= static_cast<float>(k);
      if (!(mean < limit)) continue;

      // The plane of these neighbours, fitted again only when they differ
      // from the last fit's (same indices in the same order).
      LocalMapMemos::Plane& fit = planes[visit];
      bool same = fit.generation == generation && fit.k == k && fit.tolerance == tolerance;
      for (int j = 0; j < k && same; ++j) same = fit.index[j] == indices[static_cast<std::size_t>(j)];
      if (!same) {
        fitPlane(indices, k, tolerance, fit);
        const bool kept = k <= LocalMapSearch::kMaxRemembered;
        // Only kMaxRemembered indices are kept, so a larger neighbour set cannot be compared
        // later. Generation 0 marks such a fit as not reusable.
        fit.generation = kept ? generation : 0;
        if (kept) std::copy(indices.begin(), indices.begin() + k, fit.index);
        fit.k = k;
        fit.tolerance = tolerance;
      }
      if (!fit.plane) continue;
      const Eigen::Vector3f normal(fit.normal[0], fit.normal[1], fit.normal[2]);
      const float offset = fit.offset;
      const int close = fit.close;

      const float e = normal.dot(moved.getVector3fMap()) + offset;
      // The score falls linearly with the distance from the plane: s_r = 0.9 and e = 0.2 give
      // 0.82. Normal and residual are both scaled by it, so a poor fit weakens the whole equation
      // and does not shift its solution.
      const float score = 1.0f - std::fabs(e) * p.s_r;
      if (!(score > p.dis_matchs)) continue;
      pcl::PointXYZI& c = coefficients[i];
      c.x = score * normal.x();
      c.y = score * normal.y();
      c.z = score * normal.z();
      c.intensity = score * e;
      flags[i] = close == 5 ? 2 : 1;
      if (grid) {
        // The cell comes from the unmoved point, so the grid is centred on the sensor. With a
        // reach of 60 and 1 m cells, x = -59.5 falls into cell 0.
        const long ix = static_cast<long>(std::floor((point.x + reach) / cx));
        const long iy = static_cast<long>(std::floor((point.y + reach) / cy));
        const long iz = static_cast<long>(std::floor((point.z + reach) / cz));
        if (ix >= 0 && ix < nx && iy >= 0 && iy < ny && iz >= 0 && iz < nz) {
          const long cell = (ix * ny + iy) * nz + iz;
          cells[i] = cell;
          // Several threads can hit the same cell, hence the atomic add. Relaxed order is enough
          // because the counts are read only after the parallel region has ended.
          density[static_cast<std::size_t>(cell)].fetch_add(1, std::memory_order_relaxed);
        }
      }
    }
  }

  // The weights read the finished counts; each point's is its own, so they
  // are found in parallel and the points are added in their order after.
  const bool indoor = scanMeanRange <= p.dis_indoor;
  if (indoor) {
#pragma omp parallel for schedule(static)
    for (long j = 0; j < static_cast<long>(n); ++j) {
      const std::size_t i = static_cast<std::size_t>(j);
      if (flags[i] == 0) continue;
      const float count = cells[i] >= 0 ? static_cast<float>(density[static_cast<std::size_t>(cells[i])].load()) : 0.0f;
      const float rho = points[i].getVector3fMap().norm();
      const float a = std::min(0.5f, std::fabs(rho - 10.0f) / range_max);
      const float b = std::min(0.5f, count / 100.0f);
      // Both a and b are capped at 0.5, so u lies between 0.5 and 1, and crowded cells and ranges
      // far from 10 m count less. For rho 25, range_max 60 and count 20, a is 0.25, b is 0.2 and u
      // is 0.48 + 0.30 = 0.78.
      const float u = 0.6f * (1.0f - b) + 0.4f * (1.0f - a);
      pcl::PointXYZI& c = coefficients[i];
      c.x *= u;
      c.y *= u;
      c.z *= u;
      c.intensity *= u;
    }
  }
  // Adding in scan order on one thread keeps the floating-point sums in gaussNewtonStep
  // independent of thread timing.
  for (std::size_t i = 0; i < n; ++i)
    if (flags[i] != 0) addMatchedPoint(points[i], coefficients[i], flags[i] == 2 ? 1 : 0);
  // Restores the all-zero state the next pass expects. Points sharing a cell just clear it again.
  for (std::size_t i = 0; i < n; ++i)
    if (cells[i] >= 0) density[static_cast<std::size_t>(cells[i])].store(0, std::memory_order_relaxed);
}

// Makes one linearised update of currentPose from the matched points and returns true once the
// step is small enough to stop. With fewer than 50 matches it returns false and leaves the pose
// alone.
bool MAPOptimization::gaussNewtonStep(int iteration) {
  const ParamServer& p = *params;
  const int m = static_cast<int>(matchedPoints->size());
  if (m < 50) return false;
  const float sr = std::sin(currentPose[0]), cr = std::cos(currentPose[0]);
  const float sp = std::sin(currentPose[1]), cp = std::cos(currentPose[1]);
  const float sy = std::sin(currentPose[2]), cy = std::cos(currentPose[2]);
  const Eigen::Matrix3f rx = Eigen::AngleAxisf(currentPose[0], Eigen::Vector3f::UnitX()).toRotationMatrix();
  const Eigen::Matrix3f ry = Eigen::AngleAxisf(currentPose[1], Eigen::Vector3f::UnitY()).toRotationMatrix();
  const Eigen::Matrix3f rz = Eigen::AngleAxisf(currentPose[2], Eigen::Vector3f::UnitZ()).toRotationMatrix();
  Eigen::Matrix3f drx, dry, drz;
  // These are the derivatives of the three axis rotations by their own angle. Replacing one factor
  // at a time in rz * ry * rx gives the derivative of the full rotation by roll, pitch and yaw.
  drx << 0, 0, 0, 0, -sr, -cr, 0, cr, -sr;
  dry << -sp, 0, cp, 0, 0, 0, -cp, 0, -sp;
  drz << -sy, -cy, 0, cy, -sy, 0, 0, 0, 0;
  const Eigen::Matrix3f d_roll = rz * ry * drx;
  const Eigen::Matrix3f d_pitch = rz * dry * rx;
  const Eigen::Matrix3f d_yaw = drz * ry * rx;

  // A few multiplications per row: a parallel region here costs more than
  // it saves.
  cv::Mat a(m, 6, CV_32F), b(m, 1, CV_32F);
  for (int j = 0; j < m; ++j) {
    const Eigen::Vector3f point = matchedPoints->points[static_cast<std::size_t>(j)].getVector3fMap();
    const pcl::PointXYZI& c = matchedCoefficients->points[static_cast<std::size_t>(j)];
    const Eigen::Vector3f normal(c.x, c.y, c.z);
    float* row = a.ptr<float>(j);
    // The residual is normal.(R * point + t) + offset, so its derivative by an angle is the normal
    // dotted with the turned point, and by the translation it is the normal itself. The column
    // order matches currentPose.
    row[0] = normal.dot(d_roll * point);
    row[1] = normal.dot(d_pitch * point);
    row[2] = normal.dot(d_yaw * point);
    row[3] = c.x;
    row[4] = c.y;
    row[5] = c.z;
    b.at<float>(j, 0) = -c.intensity;
  }
  const cv::Mat at = a.t();
  const cv::Mat ata = at * a;
  const cv::Mat atb = at * b;
  cv::Mat x(6, 1, CV_32F);
  cv::solve(ata, atb, x, cv::DECOMP_QR);

  // The weak directions are judged once per scan, at the guess, and the projection is reused in
  // the later iterations so that the set of blocked directions does not change midway.
  if (iteration == 0) {
    cv::Mat values, vectors;
    cv::eigen(ata, values, vectors);
    Eigen::Matrix<float, 6, 1> ev;
    Eigen::Matrix<float, 6, 6> vv;
    for (int r = 0; r < 6; ++r) {
      ev(r) = values.at<float>(r, 0);
      for (int c = 0; c < 6; ++c) vv(r, c) = vectors.at<float>(r, c);
    }
    isDegenerate = weakDirectionProjection(ev, vv, degeneracyProjection);
  }
  Eigen::Matrix<float, 6, 1> step;
  for (int r = 0; r < 6; ++r) step(r) = x.at<float>(r, 0);
  // Along weak directions the pose keeps its predicted value, since the matched planes say too
  // little there and the solved step could be large and wrong.
  if (isDegenerate) step = degeneracyProjection * step;
  // mapTransform is not updated here; the next matchScanToMap call does that before it moves any
  // point.
  for (int r = 0; r < 6; ++r) currentPose[r] += step(r);

  const float to_degrees = static_cast<float>(180.0 / M_PI);
  lastRotationStep = std::sqrt(std::pow(step(0) * to_degrees, 2.0f) + std::pow(step(1) * to_degrees, 2.0f) +
                               std::pow(step(2) * to_degrees, 2.0f));
  lastTranslationStep = std::sqrt(step(3) * step(3) + step(4) * step(4) + step(5) * step(5));
  float tr = p.match_rt, tt = p.match_tt;
  if (static_cast<int>(cloudKeyPositions->size()) < p.fixed_num) {
    tr *= 0.5f;
    tt *= 0.5f;
  }
  // The rotation step is in degrees and is held to half of tr, the translation step to tt itself.
  // With match_rt 0.1 the rotation bound is 0.05 degrees, or 0.025 during the first fixed_num key
  // frames.
  return lastRotationStep < 0.5f * tr && lastTranslationStep < tt;
}

}  // namespace ql::qlslam_mapper
