// The per-scan mapping step: scan matching in a synthetic room and corridor,
// the weak-direction threshold, the down-sampling rules, the GNSS height
// smoothing, the skipped scan, the rejected guess and the odometry re-seed.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <pcl/common/eigen.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "mapping/MAPOptimization.h"
#include "mapping/ScanMatchDegeneracy.h"

namespace scanstep_test {

using ql::qlslam_mapper::MAPOptimization;
using ql::qlslam_mapper::ParamServer;
using Cloud = pcl::PointCloud<pcl::PointXYZI>;

// Points on the faces of the box [lo, hi] at the given spacing; `skipX`
// leaves out the two faces across x (an open corridor).
Cloud::Ptr ssBox(const Eigen::Vector3f& lo, const Eigen::Vector3f& hi, float spacing, bool skipX) {
  Cloud::Ptr cloud(new Cloud);
  const auto add = [&](float x, float y, float z) {
    pcl::PointXYZI p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.intensity = 1.0f;
    cloud->push_back(p);
  };
  for (int axis = 0; axis < 3; ++axis) {
    if (skipX && axis == 0) continue;
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (const float side : {lo[axis], hi[axis]})
      for (float a = lo[u]; a <= hi[u] + 1e-4f; a += spacing)
        for (float b = lo[v]; b <= hi[v] + 1e-4f; b += spacing) {
          Eigen::Vector3f q;
          q[axis] = side;
          q[u] = a;
          q[v] = b;
          add(q.x(), q.y(), q.z());
        }
  }
  return cloud;
}

// The map cloud seen from the pose (roll, pitch, yaw, x, y, z): points in the
// sensor frame within `range`.
Cloud::Ptr ssScanFrom(const Cloud& map, const float pose[6], float range) {
  const Eigen::Affine3f to_sensor =
      pcl::getTransformation(pose[3], pose[4], pose[5], pose[0], pose[1], pose[2]).inverse();
  Cloud::Ptr scan(new Cloud);
  for (const auto& p : map.points) {
    pcl::PointXYZI q = p;
    q.getVector3fMap() = to_sensor * p.getVector3fMap();
    if (q.getVector3fMap().norm() <= range) scan->push_back(q);
  }
  return scan;
}

class ScanStep : public testing::Test {
 protected:
  void SetUp() override {
    ParamServer::releaseInstance();
    ParamServer& p = *ParamServer::instance();
    p.fixed_num = 1;
    p.opt_num = 30;
    p.surfFeatureMinValidNum = 100;
    p.scan_match_mindis = 0.5f;
    p.scan_match_maxdis = 30.0f;
    p.Cell_Size_scan2map_x = p.Cell_Size_scan2map_y = p.Cell_Size_scan2map_z = 1;
    p.res_w = 100.0f;
    p.small_si = 1.0f;
    p.surf_dis = 0.02f;
    p.surf_num = 5;
    p.scan_s_search_n = 5;
    p.dis_s = 10.0f;
    p.dis_si = 10.0f;
    p.sdis_a = 0.1f;
    p.small_b = 1.0f;
    p.far_match_th = 100.0f;
    p.match_dis = 1.0f;
    p.s_rn = 0.02f;
    p.s_r = 0.9f;
    p.dis_matchs = 0.1f;
    p.dis_indoor = 0.0f;
    p.match_rt = 0.02f;
    p.match_tt = 0.0005f;
    p.d_sa = 0.0f;
    p.d_sb = 0.1f;
    p.d_ma = 0.0f;
    p.d_mb = 0.1f;
    p.d_is = 1.0f;
    p.downsampleMatchPointTH = 0.0001f;
    p.fast_mapping_hz = 0.0f;
    params = &p;
  }
  void TearDown() override { ParamServer::releaseInstance(); }

  static void addKeyFrame(MAPOptimization& m) {
    pcl::PointXYZI position;
    position.x = position.y = position.z = position.intensity = 0.0f;
    m.cloudKeyPositions->push_back(position);
  }
  static void useMap(MAPOptimization& m, const Cloud::Ptr& map) {
    *m.laserCloudSurfFromMapDS = *map;
    m.kdtreeSurfFromMap->setInputCloud(m.laserCloudSurfFromMapDS);
  }
  // A valid record at `time` with the scan as its near points and no IMU or
  // odometry, so the guess is the pose the test set.
  static void record(MAPOptimization& m, double time, const Cloud::Ptr& scan, float meanRange) {
    m.cloudInfo = ql::qlslam_mapper::Cloud_Info();
    m.cloudInfo.scanValid = true;
    m.cloudInfo.scanTime = time;
    m.cloudInfo.meanRange = meanRange;
    *m.cloudInfo.cloudNear = *scan;
  }

  ParamServer* params = nullptr;
  qlslam_test::QlslamMessageCapture log;
};

TEST_F(ScanStep, ScanOfARoomConvergesFromAnOffsetGuess) {
  const Cloud::Ptr map = ssBox({-4, -3, -1.5f}, {4, 3, 1.5f}, 0.1f, false);
  const float truth[6] = {0.02f, -0.01f, 0.2f, 0.5f, 0.3f, 0.2f};
  Cloud::Ptr scan = ssScanFrom(*ssBox({-4, -3, -1.5f}, {4, 3, 1.5f}, 0.23f, false), truth, 20.0f);
  MAPOptimization m;
  addKeyFrame(m);
  useMap(m, map);
  const float off = static_cast<float>(3.0 * M_PI / 180.0);
  const float guess[6] = {truth[0] + off * 0.3f, truth[1] - off * 0.3f, truth[2] + off, truth[3] + 0.2f,
                          truth[4] - 0.2f, truth[5] + 0.1f};
  std::copy(guess, guess + 6, m.currentPose);
  record(m, 1.0, scan, 4.0f);
  m.mappingProcess();
  EXPECT_EQ(m.mappingState.load(), MAPOptimization::kStateRunning);
  EXPECT_GT(m.matchedPoints->size(), 500u);
  EXPECT_FALSE(m.isDegenerate);
  const Eigen::Vector3f error = Eigen::Vector3f(m.currentPose[3], m.currentPose[4], m.currentPose[5]) -
                                Eigen::Vector3f(truth[3], truth[4], truth[5]);
  EXPECT_LT(error.norm(), 0.02f);
  const Eigen::Matrix3f left = MAPOptimization::poseArrayToAffine(m.currentPose).linear();
  const Eigen::Matrix3f right = MAPOptimization::poseArrayToAffine(truth).linear();
  EXPECT_LT(Eigen::AngleAxisf(left.transpose() * right).angle() * 180.0f / static_cast<float>(M_PI), 0.2f);
  // The pose is handed back and the large correction asks the next
  // odometry guess to re-seed.
  EXPECT_FLOAT_EQ(m.mappedPoseFeedback.x, m.currentPose[3]);
  EXPECT_TRUE(m.resetInitialGuess);
}

TEST_F(ScanStep, RepeatedMatchingAtOnePoseGivesTheSameWeights) {
  // Indoors every residual is weighted by the number of matched points in
  // its cell; the counts of one call must not leak into the next.
  params->dis_indoor = 100.0f;
  const Cloud::Ptr map = ssBox({-4, -3, -1.5f}, {4, 3, 1.5f}, 0.1f, false);
  const float pose[6] = {0.02f, -0.01f, 0.2f, 0.5f, 0.3f, 0.2f};
  const Cloud::Ptr scan = ssScanFrom(*ssBox({-4, -3, -1.5f}, {4, 3, 1.5f}, 0.23f, false), pose, 20.0f);
  MAPOptimization m;
  addKeyFrame(m);
  useMap(m, map);
  *m.laserCloudLastDS = *scan;
  m.scanMeanRange = 4.0f;
  m.submapRangeMax = 30.0;
  std::copy(pose, pose + 6, m.currentPose);
  std::vector<std::vector<float>> runs;
  for (int run = 0; run < 3; ++run) {
    m.matchedPoints->clear();
    m.matchedCoefficients->clear();
    m.matchScanToMap();
    std::vector<float> values;
    for (const auto& c : m.matchedCoefficients->points)
      values.insert(values.end(), {c.x, c.y, c.z, c.intensity});
    runs.push_back(values);
  }
  ASSERT_GT(m.matchedCoefficients->size(), 500u);
  EXPECT_EQ(runs[1], runs[0]);
  EXPECT_EQ(runs[2], runs[0]);
}

TEST_F(ScanStep, MatchingAfterAnEarlierPoseGivesWhatAFreshMatchingGives) {
  // The matching remembers each point's neighbours and plane from one call
  // to the next; after a call at a nearby pose (or a far one) it must give
  // exactly what a matching without that history gives. A noisy map, so the
  // neighbours have no equal distances.
  params->dis_indoor = 100.0f;
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  const Cloud::Ptr map = ssBox({-4, -3, -1.5f}, {4, 3, 1.5f}, 0.1f, false);
  for (auto& p : map->points) p.getVector3fMap() += Eigen::Vector3f(noise(rng), noise(rng), noise(rng));
  const float pose[6] = {0.02f, -0.01f, 0.2f, 0.5f, 0.3f, 0.2f};
  const Cloud::Ptr scan = ssScanFrom(*ssBox({-4, -3, -1.5f}, {4, 3, 1.5f}, 0.23f, false), pose, 20.0f);
  const auto match = [&](MAPOptimization& m, const float at[6]) {
    std::copy(at, at + 6, m.currentPose);
    m.matchedPoints->clear();
    m.matchedCoefficients->clear();
    m.matchScanToMap();
    std::vector<float> values;
    for (std::size_t i = 0; i < m.matchedPoints->size(); ++i) {
      const auto& p = m.matchedPoints->points[i];
      const auto& c = m.matchedCoefficients->points[i];
      values.insert(values.end(), {p.x, p.y, p.z, c.x, c.y, c.z, c.intensity});
    }
    return values;
  };
  const auto prepared = [&](MAPOptimization& m) {
    addKeyFrame(m);
    useMap(m, map);
    *m.laserCloudLastDS = *scan;
    m.scanMeanRange = 4.0f;
    m.submapRangeMax = 30.0;
  };
  for (const float shift : {0.0f, 1e-4f, 0.003f, 0.03f, 0.3f}) {
    SCOPED_TRACE(shift);
    const float moved[6] = {pose[0], pose[1], pose[2] + shift, pose[3] + shift, pose[4] - shift, pose[5]};
    MAPOptimization warm, fresh;
    prepared(warm);
    prepared(fresh);
    match(warm, pose);
    const std::vector<float> expected = match(fresh, moved);
    ASSERT_GT(expected.size(), 7u * 500u);
    EXPECT_EQ(match(warm, moved), expected);
  }
}

TEST_F(ScanStep, CorridorLeavesThePoseAlongItAlone) {
  const Cloud::Ptr map = ssBox({-25, -1.5f, -1.2f}, {25, 1.5f, 1.2f}, 0.1f, true);
  const float truth[6] = {0, 0, 0, 0, 0, 0};
  Cloud::Ptr scan = ssScanFrom(*ssBox({-25, -1.5f, -1.2f}, {25, 1.5f, 1.2f}, 0.23f, true), truth, 12.0f);
  MAPOptimization m;
  addKeyFrame(m);
  useMap(m, map);
  const float guess[6] = {0, 0, 0.01f, 0.3f, 0.1f, -0.05f};
  std::copy(guess, guess + 6, m.currentPose);
  record(m, 1.0, scan, 4.0f);
  m.mappingProcess();
  EXPECT_TRUE(m.isDegenerate);
  EXPECT_NEAR(m.currentPose[3], 0.3f, 0.005f);
  EXPECT_NEAR(m.currentPose[4], 0.0f, 0.02f);
  EXPECT_NEAR(m.currentPose[5], 0.0f, 0.02f);
}

TEST_F(ScanStep, EigenvaluesBelowThirtyAreWeak) {
  struct Case {
    Eigen::Matrix<float, 6, 1> values;
    int weak;
  };
  Eigen::Matrix<float, 6, 1> exact, below, strong;
  exact << 500, 400, 300, 200, 30, 29.5f;
  below << 500, 400, 300, 200, 29.999f, 1;
  strong << 500, 400, 300, 200, 100, 30;
  const std::vector<Case> cases = {{exact, 1}, {below, 2}, {strong, 0}};
  // Eigenvectors: the axes permuted, so inverse(V) * V2 is no plain diagonal.
  Eigen::Matrix<float, 6, 6> v = Eigen::Matrix<float, 6, 6>::Zero();
  const int order[6] = {2, 0, 5, 1, 3, 4};
  for (int r = 0; r < 6; ++r) v(r, order[r]) = 1.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.weak);
    Eigen::Matrix<float, 6, 6> projection;
    EXPECT_EQ(ql::qlslam_mapper::weakDirectionProjection(c.values, v, projection), c.weak > 0);
    for (int r = 0; r < 6; ++r) {
      const bool removed = r >= 6 - c.weak;
      const Eigen::Matrix<float, 6, 1> direction = v.row(r).transpose();
      EXPECT_NEAR((projection * direction).norm(), removed ? 0.0f : 1.0f, 1e-6);
    }
  }
}

TEST_F(ScanStep, DownsamplingRules) {
  // A tight cluster that any leaf of 5 cm merges.
  const auto cluster = [](int n) {
    Cloud::Ptr cloud(new Cloud);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(2.0f, 2.01f);
    for (int i = 0; i < n; ++i) {
      pcl::PointXYZI p;
      p.x = u(rng);
      p.y = u(rng);
      p.z = u(rng);
      p.intensity = 0.0f;
      cloud->push_back(p);
    }
    return cloud;
  };
  for (const int n : {1500, 1501}) {
    SCOPED_TRACE(n);
    MAPOptimization m;
    addKeyFrame(m);
    m.scanMeanRange = 5.0f;
    *m.laserCloudLast = *cluster(n);
    m.downsampleCurrentScan(0);
    if (n == 1500)
      EXPECT_EQ(m.laserCloudLastDSNum, 1500);
    else
      EXPECT_LT(m.laserCloudLastDSNum, 20);
    // The grid is shared with the local-map thread: it keeps no reference to
    // the scan, so the scan is released by the thread that owns it.
    EXPECT_EQ(m.laserCloudLast.use_count(), 1);
  }

  // The far points: before the down-sampling above a mean range of 10 with
  // few key frames, after it below 10, not at all at exactly 10.
  params->fixed_num = 3;
  struct Case {
    float meanRange;
    int near, ds;
  };
  for (const Case& c : {Case{10.0f, 10, 10}, Case{10.5f, 15, 15}, Case{9.5f, 15, 15}}) {
    SCOPED_TRACE(c.meanRange);
    MAPOptimization m;
    addKeyFrame(m);
    m.scanMeanRange = c.meanRange;
    for (int i = 0; i < 15; ++i) {
      pcl::PointXYZI p;
      p.x = static_cast<float>(i);
      p.y = p.z = p.intensity = 0.0f;
      (i < 10 ? m.laserCloudLast : m.laserCloudFarLast)->push_back(p);
    }
    m.downsampleCurrentScan(0);
    EXPECT_EQ(static_cast<int>(m.laserCloudLast->size()), c.near);
    EXPECT_EQ(m.laserCloudLastDSNum, c.ds);
    EXPECT_TRUE(m.laserCloudFarLast->empty());
  }
}

TEST_F(ScanStep, GnssHeightIsSmoothed) {
  params->gpsEnableFlag = true;
  params->gpsSmoothEnableFlag = true;
  struct Case {
    float fixZ, z;
  };
  for (const Case& c : {Case{0.3f, 0.05f}, Case{0.2f, 0.2f}, Case{-0.7f, -0.05f}, Case{0.1f, 0.1f}}) {
    SCOPED_TRACE(c.fixZ);
    MAPOptimization m;
    addKeyFrame(m);
    m.gnssInitialised = true;
    m.cloudInfo.gpsAvailable = m.cloudInfo.motorAvailable = true;
    m.cloudInfo.imuOrientationValid = 1;
    m.cloudInfo.imuStartOrientation[3] = 1.0;
    m.cloudInfo.gpsData.x = 2.0f;
    m.cloudInfo.gpsData.z = c.fixZ;
    m.initialGuessFromImu();
    EXPECT_NEAR(m.currentPose[3], 0.0f, 1e-6);
    EXPECT_NEAR(m.currentPose[4], -2.0f, 1e-6);
    EXPECT_FLOAT_EQ(m.currentPose[5], c.z);
    EXPECT_TRUE(m.cloudInfo.reservedValid);
  }
}

TEST_F(ScanStep, CloseScanIsSkippedAndANanGuessIsRejected) {
  params->fast_mapping_hz = 0.25f;
  MAPOptimization m;
  m.lastProcessedTime = 1.0;
  Cloud::Ptr scan(new Cloud);
  scan->resize(10);
  record(m, 1.125, scan, 3.0f);
  m.cloudInfo.imuStartOrientation[2] = std::sin(0.25);
  m.cloudInfo.imuStartOrientation[3] = std::cos(0.25);
  m.mappingProcess();
  EXPECT_EQ(m.mappingState.load(), MAPOptimization::kStateRunning);
  EXPECT_EQ(m.lastProcessedTime, 1.0);
  EXPECT_EQ(m.laserCloudLastDSNum, 0);
  EXPECT_FLOAT_EQ(m.scanMeanRange, 3.0f);

  // Exactly the gap later: processed (no key frame yet, so the IMU
  // orientation gives the pose; the scan becomes key frame 0).
  params->useImuHeadingInitialization = true;
  record(m, 1.25, scan, 3.0f);
  m.cloudInfo.imuStartOrientation[2] = std::sin(0.25);
  m.cloudInfo.imuStartOrientation[3] = std::cos(0.25);
  m.mappingProcess();
  EXPECT_EQ(m.lastProcessedTime, 1.25);
  EXPECT_NEAR(m.currentPose[2], 0.5f, 1e-6);
  EXPECT_EQ(m.laserCloudLastDSNum, 10);

  // A NaN orientation, met by the IMU increment after key frame 0: the
  // angles stay, the scan goes no further.
  EXPECT_EQ(m.cloudKeyPoses6D->size(), 1u);
  record(m, 2.0, scan, std::nanf(""));
  m.cloudInfo.imuOrientationValid = 1;
  m.cloudInfo.imuStartOrientation[0] = std::nan("");
  m.laserCloudLastDSNum = -1;
  log.clear();
  m.mappingProcess();
  EXPECT_EQ(m.mappingState.load(), MAPOptimization::kStateRunning);
  EXPECT_NEAR(m.currentPose[2], 0.5f, 1e-6);
  EXPECT_FALSE(std::isnan(m.currentPose[0]));
  EXPECT_EQ(m.laserCloudLastDSNum, -1);
  EXPECT_NE(log.text().find("transformTobeMapped_imu = "), std::string::npos);
  // A scan that kept no point leaves the mean range of the last one.
  EXPECT_FLOAT_EQ(m.scanMeanRange, 3.0f);
}

TEST_F(ScanStep, OdometryRightAfterAResetReseedsAndUsesTheImu) {
  MAPOptimization m;
  addKeyFrame(m);
  m.prevOdometryAvailable = true;
  m.resetInitialGuess = true;
  m.cloudInfo.odomStartValid = 1;
  m.cloudInfo.odomStartOrientation[3] = 1.0;
  m.cloudInfo.odomStartPosition[0] = 5.0f;
  m.cloudInfo.imuOrientationValid = 1;
  m.cloudInfo.imuStartOrientation[2] = std::sin(0.05);
  m.cloudInfo.imuStartOrientation[3] = std::cos(0.05);
  m.initialGuessFromImu();
  EXPECT_FALSE(m.resetInitialGuess);
  EXPECT_TRUE(m.prevOdometryAvailable);
  EXPECT_FLOAT_EQ(m.currentPose[3], 0.0f);
  EXPECT_NEAR(m.currentPose[2], 0.1f, 1e-6);

  // The next odometry record moves by its increment.
  m.cloudInfo.odomStartPosition[0] = 6.5f;
  m.initialGuessFromImu();
  EXPECT_NEAR(m.currentPose[2], 0.1f, 1e-6);
  EXPECT_NEAR(m.currentPose[3], 1.5f * std::cos(0.1f), 1e-5);
  EXPECT_NEAR(m.currentPose[4], 1.5f * std::sin(0.1f), 1e-5);
  EXPECT_NEAR(m.cloudInfo.reservedValues[2], 0.1, 1e-6);
}

}  // namespace scanstep_test
