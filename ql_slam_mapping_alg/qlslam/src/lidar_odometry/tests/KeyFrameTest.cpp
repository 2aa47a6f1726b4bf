// Key frames and the factor graph: the first key frame, the key-frame and
// admission rules, the clouds stored per slam_mode, queued loops on a
// drifting square, queue mode, and the preview's transform and colours.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <pcl/common/eigen.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "gtsam/NoiseModel.h"
#include "mapping/MAPOptimization.h"
#include "qlslam_mapper/QLOldTransmissionManager.h"

namespace keyframe_test {

using ql::qlslam_mapper::MAPOptimization;
using ql::qlslam_mapper::motor_DATA;
using ql::qlslam_mapper::ParamServer;
using ql::qlslam_mapper::PointXYZIRPYT;
using Cloud = pcl::PointCloud<pcl::PointXYZI>;

// The track and preview clouds the host receives (direct connections: the
// step runs on the test's thread).
class HostClouds {
 public:
  HostClouds() {
    QLOldTransmissionManager* host = QLOldTransmissionManager::instance();
    track_ = QObject::connect(host, &QLOldTransmissionManager::sendTrackCloudData,
                              [this](pcl::PointCloud<pcl::PointXYZI>::Ptr c) {
                                std::lock_guard<std::mutex> lock(mutex_);
                                tracks.push_back(c);
                              });
    preview_ = QObject::connect(host, &QLOldTransmissionManager::sendPointCloudData,
                                [this](pcl::PointCloud<pcl::PointXYZRGB>::Ptr c) {
                                  std::lock_guard<std::mutex> lock(mutex_);
                                  previews.push_back(c);
                                });
  }
  ~HostClouds() {
    QObject::disconnect(track_);
    QObject::disconnect(preview_);
  }
  std::vector<pcl::PointCloud<pcl::PointXYZI>::Ptr> tracks;
  std::vector<pcl::PointCloud<pcl::PointXYZRGB>::Ptr> previews;

 private:
  std::mutex mutex_;
  QMetaObject::Connection track_, preview_;
};

Cloud::Ptr kfCloud(int count, float spacing) {
  Cloud::Ptr c(new Cloud);
  for (int i = 0; i < count; ++i) {
    pcl::PointXYZI p;
    p.x = 3.0f + spacing * static_cast<float>(i % 10);
    p.y = spacing * static_cast<float>(i / 10);
    p.z = 0.1f * static_cast<float>(i % 7);
    p.intensity = static_cast<float>(i);
    c->push_back(p);
  }
  return c;
}

void kfSetPose(MAPOptimization& m, const std::vector<float>& pose) {
  for (int i = 0; i < 6; ++i) m.currentPose[i] = pose[static_cast<std::size_t>(i)];
}

class KeyFrames : public testing::Test {
 protected:
  void SetUp() override {
    ParamServer::releaseInstance();
    params = ParamServer::instance();
    params->surf_num = 5;
    params->scan_s_search_n = 5;
    params->surroundingkeyframeAddingAngleThreshold = 0.2f;
    params->surroundingkeyframeAddingDistThreshold = 1.0f;
    params->cloudKeyIndexThreshold = 2.0f;
    params->slam_mode = 2;
    params->lbRotation = Eigen::Matrix3d::Identity();
    params->reconstruction_scope_min = 1.0f;
    params->reconstruction_scope_max = 90.0f;
    params->PC_NUM_RING = 20;
    params->PC_NUM_SECTOR = 60;
    params->PC_MAX_RADIUS = 80.0f;
    QLOldTransmissionManager::instance()->setIsQueueMode(false);
  }
  void TearDown() override {
    QLOldTransmissionManager::instance()->setIsQueueMode(false);
    ParamServer::releaseInstance();
  }

  // One scan at the time and pose: the near cloud and a smaller
  // down-sampled one, then the key-frame step.
  static void scanAt(MAPOptimization& m, double time, const std::vector<float>& pose) {
    m.scanTime = time;
    kfSetPose(m, pose);
    m.laserCloudLast = kfCloud(40, 0.3f);
    m.laserCloudLastDS = kfCloud(12, 0.9f);
    m.saveKeyFramesAndFactor();
  }

  ParamServer* params = nullptr;
  qlslam_test::QlslamMessageCapture log;
};

TEST_F(KeyFrames, FirstScanIsKeyFrameZeroUnderAPriorWithItsVariances) {
  {
    // The first key frame's factors: the prior alone, with its initial value.
    MAPOptimization m;
    m.addOdometryFactor();
    EXPECT_EQ(m.newFactors.size(), 1u);
    EXPECT_EQ(m.initialValues.size(), 1u);
  }
  HostClouds host;
  MAPOptimization m;
  m.mapRefreshPending = false;
  scanAt(m, 1234.75, {0.01f, -0.02f, 0.3f, 1.0f, 2.0f, 0.5f});
  ASSERT_EQ(m.cloudKeyPoses6D->size(), 1u);
  EXPECT_EQ(m.solverUpdateCount, 1u);
  EXPECT_EQ(m.localMapKeyIndices, std::vector<std::int32_t>{0});
  EXPECT_TRUE(m.mapRefreshPending);
  EXPECT_EQ(m.baseTime, 1234u);
  const PointXYZIRPYT& k0 = m.cloudKeyPoses6D->points[0];
  EXPECT_NEAR(k0.x, 1.0f, 1e-5);
  EXPECT_NEAR(k0.yaw, 0.3f, 1e-5);
  EXPECT_DOUBLE_EQ(k0.time, 0.75);
  EXPECT_FLOAT_EQ(m.cloudKeyPositions->points[0].data[3], 0.75f);
  EXPECT_EQ(m.cloudKeyPositions->points[0].intensity, 0.0f);
  // The marginal of key 0 under the prior alone is the prior's covariance.
  const gtsam::Matrix c0 = m.isamSolver->marginalCovariance(0);
  ASSERT_EQ(c0.rows(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(c0(i, i), i < 3 ? 1e-12 : 1e-8, (i < 3 ? 1e-12 : 1e-8) * 1e-3) << i;
  ASSERT_EQ(host.tracks.size(), 1u);
  ASSERT_EQ(host.tracks[0]->size(), 1u);
  EXPECT_EQ(host.tracks[0]->points[0].getVector3fMap(), Eigen::Vector3f::Zero());
  ASSERT_EQ(host.previews.size(), 1u);
  EXPECT_FALSE(host.previews[0]->empty());

  // The second: the odometry factor's variances add to the first's.
  scanAt(m, 1235.25, {0.01f, -0.02f, 0.3f, 3.0f, 2.0f, 0.5f});
  ASSERT_EQ(m.cloudKeyPoses6D->size(), 2u);
  EXPECT_EQ(m.solverUpdateCount, 2u);
  const gtsam::Matrix c1 = m.isamSolver->marginalCovariance(1);
  ASSERT_EQ(c1.rows(), 6);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(c1(i, i), 1e-6, 1e-8) << i;
  for (int i = 3; i < 6; ++i) EXPECT_NEAR(c1(i, i), 1e-4, 1e-6) << i;
  // Key frame 1 is the second track point, the first stays at the origin;
  // no preview at count 2.
  ASSERT_EQ(host.tracks.size(), 2u);
  ASSERT_EQ(host.tracks[1]->size(), 2u);
  EXPECT_EQ(host.tracks[1]->points[0].getVector3fMap(), Eigen::Vector3f::Zero());
  EXPECT_NEAR(host.tracks[1]->points[1].getVector3fMap().norm(), 2.0f, 1e-4);
  EXPECT_EQ(host.tracks[1]->points[1].intensity, 1.0f);
  EXPECT_EQ(host.previews.size(), 1u);
}

// The second scan after key frame 0 (at the origin, time 100.0): whether it
// becomes a key frame, is admitted to the local map, moves the mark count
// and which cloud it keeps.
TEST_F(KeyFrames, KeyFrameAndAdmissionRules) {
  struct Case {
    const char* name;
    std::vector<float> pose;    // roll, pitch, yaw, x, y, z
    std::vector<double> marks;  // mark times
    int slamMode;
    bool key;
    bool admitted;          // a key frame made by a mark skips the admission test
    int markCount;          // after the scan
    std::size_t cloudSize;  // of the new key frame
  };
  const std::vector<Case> cases = {
      {"moved less than both thresholds", {0, 0, 0.1f, 0.5f, 0, 0}, {}, 2, false, false, 0, 0},
      {"moved past the distance", {0, 0, 0, 1.5f, 0, 0}, {}, 2, true, false, 0, 40},
      {"moved past twice the distance", {0, 0, 0, 2.5f, 0, 0}, {}, 2, true, true, 0, 40},
      {"turned in yaw: roll alone decides the admission", {0, 0, 0.5f, 0, 0, 0}, {}, 2, true, false, 0, 40},
      {"turned in roll past twice the angle", {0.5f, 0, 0, 0, 0, 0}, {}, 2, true, true, 0, 40},
      {"turned in pitch", {0, 0.3f, 0, 0, 0, 0}, {}, 2, true, false, 0, 40},
      {"a mark 0.05 s ahead", {0, 0, 0, 0.1f, 0, 0}, {100.55}, 2, true, true, 0, 40},
      {"a mark 0.05 s behind", {0, 0, 0, 0.1f, 0, 0}, {100.45}, 2, true, true, 1, 40},
      {"a mark passed 0.3 s ago", {0, 0, 0, 0.1f, 0, 0}, {100.2}, 2, true, true, 1, 40},
      {"a mark 0.3 s ahead", {0, 0, 0, 0.1f, 0, 0}, {100.8}, 2, false, false, 0, 0},
      {"the second mark is the next", {0, 0, 0, 0.1f, 0, 0}, {99.0, 100.45}, 2, true, true, 2, 40},
      {"slam_mode 1 keeps the down-sampled cloud", {0, 0, 0, 2.5f, 0, 0}, {}, 1, true, true, 0, 12},
      {"slam_mode 3 keeps an empty cloud", {0, 0, 0, 2.5f, 0, 0}, {}, 3, true, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    params->slam_mode = c.slamMode;
    MAPOptimization m;
    for (double t : c.marks) {
      motor_DATA mark;
      mark.timestamp = t;
      m.MarksInfo.push_back(mark);
    }
    // The first mark of "the second mark is the next" is passed already.
    if (c.marks.size() == 2) m.markCount = 1;
    const int marksBefore = m.markCount;
    scanAt(m, 100.0, {0, 0, 0, 0, 0, 0});
    ASSERT_EQ(m.cloudKeyPoses6D->size(), 1u);
    EXPECT_EQ(m.markCount, marksBefore);
    scanAt(m, 100.5, c.pose);
    EXPECT_EQ(m.cloudKeyPoses6D->size(), c.key ? 2u : 1u);
    EXPECT_EQ(m.cloudKeyPositions->size(), m.cloudKeyPoses6D->size());
    EXPECT_EQ(m.keyFrameClouds.size(), m.cloudKeyPoses6D->size());
    EXPECT_EQ(m.scanContext.size(), m.cloudKeyPoses6D->size());
    EXPECT_EQ(m.solverUpdateCount, c.key ? 2u : 1u);
    EXPECT_EQ(m.localMapKeyIndices.size(), c.admitted ? 2u : 1u);
    EXPECT_EQ(m.markCount, c.markCount);
    EXPECT_EQ(m.MarkPoses.size(), static_cast<std::size_t>(m.markCount - marksBefore));
    if (c.key) {
      EXPECT_EQ(m.keyFrameClouds[1]->size(), c.cloudSize);
      // The stored pose is the scan's pose, and currentPose follows it.
      EXPECT_NEAR(m.cloudKeyPoses6D->points[1].x, c.pose[3], 1e-5);
      EXPECT_NEAR(m.cloudKeyPoses6D->points[1].roll, c.pose[0], 1e-5);
      EXPECT_NEAR(m.currentPose[3], c.pose[3], 1e-5);
    }
  }
}

// The pose of a passed mark: interpolated between the last two key poses at
// the mark's time, taken into the body frame and moved to the mark point,
// with the newest key index as intensity.
TEST_F(KeyFrames, MarkPoseIsInterpolatedConvertedAndOffset) {
  params->extLPTrans = Eigen::Vector3d(0.0, 0.0, 0.5);
  MAPOptimization m;
  motor_DATA mark;
  mark.timestamp = 101.3;
  mark.angle = 30.0;
  m.MarksInfo = {mark};
  scanAt(m, 100.0, {0, 0, 0, 0, 0, 0});
  scanAt(m, 101.0, {0, 0, 0, 2.0f, 0, 0});
  scanAt(m, 101.35, {0, 0, 0, 2.4f, 0, 0});
  ASSERT_EQ(m.cloudKeyPoses6D->size(), 3u);
  ASSERT_EQ(m.MarkPoses.size(), 1u);
  PointXYZIRPYT want = MAPOptimization::interpolatePose(m.cloudKeyPoses6D->points[1], m.cloudKeyPoses6D->points[2],
                                                        0.3 / 0.35);
  EXPECT_NEAR(want.x, 2.0f + 0.4f * 0.3f / 0.35f, 1e-4);
  m.lidarPoseToImuPose(want);
  m.addMarkOffset(want, mark);
  const PointXYZIRPYT& got = m.MarkPoses[0];
  EXPECT_NEAR(got.x, want.x, 1e-5);
  EXPECT_NEAR(got.y, want.y, 1e-5);
  EXPECT_NEAR(got.z, want.z, 1e-5);
  EXPECT_EQ(got.intensity, 2.0f);
}

// A drifting square of 4 x 25 key frames (2 m steps, 2 % long and 0.2
// degrees of heading per step): one loop from the last key frame back to the
// first, queued before it is saved, runs six updates; the correction that
// follows rewrites every key pose and closes the gap.
TEST_F(KeyFrames, QueuedLoopRunsSixUpdatesAndTheCorrectionClosesTheSquare) {
  params->surroundingkeyframeAddingDistThreshold = 0.5f;
  params->slam_mode = 3;  // no clouds needed
  QLOldTransmissionManager::instance()->setIsQueueMode(true);
  const int n = 100;
  std::vector<Eigen::Affine3f> truth, odometry;
  for (int k = 0; k < n; ++k) {
    const int side = k / 25, along = k % 25;
    const float yaw = static_cast<float>(side * M_PI / 2.0);
    Eigen::Vector2f corner[4] = {{0, 0}, {50, 0}, {50, 50}, {0, 50}};
    const Eigen::Vector2f dir(std::cos(yaw), std::sin(yaw));
    const Eigen::Vector2f at = corner[side] + dir * (2.0f * static_cast<float>(along));
    truth.push_back(pcl::getTransformation(at.x(), at.y(), 0.0f, 0.0f, 0.0f, yaw));
  }
  odometry.push_back(truth[0]);
  const Eigen::Affine3f drift = pcl::getTransformation(0, 0, 0, 0, 0, static_cast<float>(0.2 * M_PI / 180.0));
  for (int k = 1; k < n; ++k) {
    Eigen::Affine3f step = truth[k - 1].inverse() * truth[k];
    step.translation() *= 1.02f;
    odometry.push_back(odometry.back() * step * drift);
  }
  const auto poseOf = [](const Eigen::Affine3f& a) {
    std::vector<float> p(6);
    pcl::getTranslationAndEulerAngles(a, p[3], p[4], p[5], p[0], p[1], p[2]);
    return p;
  };
  const auto keyAffine = [](const PointXYZIRPYT& p) {
    return pcl::getTransformation(p.x, p.y, p.z, p.roll, p.pitch, p.yaw);
  };
  const Eigen::Affine3f loopTruth = truth[n - 1].inverse() * truth[0];
  const auto gapOf = [&](const MAPOptimization& m) {
    const Eigen::Affine3f rel = keyAffine(m.cloudKeyPoses6D->points[n - 1]).inverse() *
                                keyAffine(m.cloudKeyPoses6D->points[0]);
    return (rel.translation() - loopTruth.translation()).norm();
  };

  MAPOptimization m;
  for (int k = 0; k < n - 1; ++k) scanAt(m, 100.0 + k, poseOf(odometry[k]));
  ASSERT_EQ(m.cloudKeyPoses6D->size(), static_cast<std::size_t>(n - 1));
  EXPECT_EQ(m.solverUpdateCount, static_cast<std::size_t>(n - 1));

  // The loop (n - 1, 0) with the true relative pose.
  const Eigen::Matrix3d r = loopTruth.linear().cast<double>();
  m.pendingLoopPairs.emplace_back(n - 1, 0);
  m.pendingLoopPoses.emplace_back(gtsam::Rot3::Quaternion(Eigen::Quaterniond(r).w(), Eigen::Quaterniond(r).x(),
                                                          Eigen::Quaterniond(r).y(), Eigen::Quaterniond(r).z()),
                                  loopTruth.translation().cast<double>());
  gtsam::Vector v(6);
  v << 1e-4, 1e-4, 1e-4, 1e-3, 1e-3, 1e-3;
  m.pendingLoopNoises.push_back(gtsam::noiseModel::Diagonal::Variances(v));
  m.mapRefreshPending = false;
  testing::internal::CaptureStdout();
  scanAt(m, 100.0 + n - 1, poseOf(odometry[n - 1]));
  // The loop moves the newest key frame more than 4 m from the last one:
  // reported, and saved all the same.
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(console.find("last lidar coord: "), 0u) << console;
  EXPECT_NE(console.find("curr lidar coord: "), std::string::npos);
  EXPECT_EQ(console.find('\n'), std::string::npos);
  EXPECT_NE(log.text().find("difference in z-axis is too big"), std::string::npos);
  ASSERT_EQ(m.cloudKeyPoses6D->size(), static_cast<std::size_t>(n));
  EXPECT_EQ(m.solverUpdateCount, static_cast<std::size_t>(n - 1 + 6));
  EXPECT_TRUE(m.poseCorrectionPending);
  EXPECT_FALSE(m.mapRefreshPending);
  EXPECT_TRUE(m.pendingLoopPairs.empty() && m.pendingLoopPoses.empty() && m.pendingLoopNoises.empty());

  // The drifting chain's gap; the poses stored before the newest one are the
  // chain until the correction.
  const float before =
      ((odometry[n - 1].inverse() * odometry[0]).translation() - loopTruth.translation()).norm();
  for (int k = 0; k < n - 1; ++k)
    EXPECT_LT((m.cloudKeyPoses6D->points[k].getVector3fMap() - odometry[k].translation()).norm(), 1e-3f) << k;
  m.correctPoses();
  const float after = gapOf(m);
  std::printf("closing gap %.3f m before the correction, %.4f m after\n", before, after);
  EXPECT_GT(before, 2.0f);
  EXPECT_LT(after, 0.1f * before);
  EXPECT_FALSE(m.poseCorrectionPending);
  EXPECT_TRUE(m.mapRefreshPending);
  int moved = 0;
  for (int k = 1; k < n; ++k)
    if ((m.cloudKeyPoses6D->points[k].getVector3fMap() - odometry[k].translation()).norm() > 1e-3f) ++moved;
  EXPECT_EQ(moved, n - 1);
  for (int k = 0; k < n; ++k)
    EXPECT_EQ(m.cloudKeyPositions->points[k].getVector3fMap(), m.cloudKeyPoses6D->points[k].getVector3fMap()) << k;
}

TEST_F(KeyFrames, QueueModeSendsNoCloudsButRecordsMarkPoses) {
  QLOldTransmissionManager::instance()->setIsQueueMode(true);
  HostClouds host;
  MAPOptimization m;
  motor_DATA mark;
  mark.timestamp = 100.45;
  m.MarksInfo = {mark};
  scanAt(m, 100.0, {0, 0, 0, 0, 0, 0});
  scanAt(m, 100.5, {0, 0, 0, 0.1f, 0, 0});
  EXPECT_EQ(m.cloudKeyPoses6D->size(), 2u);
  EXPECT_EQ(m.MarkPoses.size(), 1u);
  EXPECT_TRUE(host.tracks.empty());
  EXPECT_TRUE(host.previews.empty());
}

// Three bands over the z range 0 ... 10 (h = 10): band 1 below 1, band 2
// below 9.4, band 3 below 10; the top keeps the colour before it, black when
// it comes first.
TEST_F(KeyFrames, PreviewColoursByHeight) {
  struct Case {
    const char* name;
    std::vector<float> heights;
    std::vector<std::array<int, 3>> colours;
  };
  const float belowTop = std::nextafter(9.4f, 0.0f);
  const std::vector<Case> cases = {
      {"bottom, middle, just below band 3, in band 3, top",
       {0.0f, 5.2f, belowTop, 9.7f, 10.0f},
       {{176, 23, 31}, {0, 136, 118}, {0, 17, 237}, {246, 0, 255}, {246, 0, 255}}},
      {"band 1 at 0.5", {0.0f, 0.5f, 10.0f}, {{176, 23, 31}, {159, 100, 20}, {159, 100, 20}}},
      {"the top first", {10.0f, 0.0f}, {{0, 0, 0}, {176, 23, 31}}},
      {"one height only", {3.0f, 3.0f}, {{0, 0, 0}, {0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cloud::Ptr in(new Cloud);
    for (float z : c.heights) {
      pcl::PointXYZI p;
      p.x = 1.0f;
      p.y = 2.0f;
      p.z = z;
      in->push_back(p);
    }
    pcl::PointCloud<pcl::PointXYZRGB>::Ptr out(new pcl::PointCloud<pcl::PointXYZRGB>);
    MAPOptimization::colorPreviewByHeight(in, out);
    ASSERT_EQ(out->size(), c.heights.size());
    for (std::size_t i = 0; i < out->size(); ++i) {
      const pcl::PointXYZRGB& p = out->points[i];
      EXPECT_EQ(p.z, c.heights[i]);
      EXPECT_EQ(p.a, 255);
      EXPECT_EQ((std::array<int, 3>{p.r, p.g, p.b}), c.colours[i]) << i;
    }
  }
}

// The preview transform takes the point out of the mounting (inverse
// rotation after the translation), keeps the reconstruction range with its
// ends and moves the point by the pose.
TEST_F(KeyFrames, PreviewTransformKeepsTheRangeAndMovesByThePose) {
  params->lbRotation = Eigen::AngleAxisd(M_PI / 2.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  params->lbTranslation = Eigen::Vector3d(0.0, 0.0, 1.0);
  params->reconstruction_scope_min = 2.0f;
  params->reconstruction_scope_max = 10.0f;
  MAPOptimization m;
  PointXYZIRPYT pose{};
  pose.x = 100.0f;
  pose.yaw = static_cast<float>(M_PI);
  struct Case {
    Eigen::Vector3f point;
    bool kept;
  };
  const Case cases[] = {
      {{0.0f, 2.0f, 1.0f}, true},    // range 2 exactly
      {{0.0f, 1.9f, 1.0f}, false},   // 1.9
      {{10.0f, 0.0f, 1.0f}, true},   // 10 exactly
      {{0.0f, 0.0f, 11.5f}, false},  // 10.5
      {{3.0f, 4.0f, 1.0f}, true},
  };
  Cloud::Ptr in(new Cloud);
  for (const Case& c : cases) {
    pcl::PointXYZI p;
    p.getVector3fMap() = c.point;
    p.intensity = c.point.x();
    in->push_back(p);
  }
  const Cloud::Ptr out = m.transformScanForPreview(in, pose);
  std::size_t k = 0;
  for (const Case& c : cases) {
    if (!c.kept) continue;
    ASSERT_LT(k, out->size());
    const Eigen::Vector3d q = params->lbRotation.inverse() * (c.point.cast<double>() - params->lbTranslation);
    const Eigen::Vector3d want = Eigen::Vector3d(100.0, 0.0, 0.0) +
                                 Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitZ()).toRotationMatrix() * q;
    EXPECT_LT((out->points[k].getVector3fMap().cast<double>() - want).norm(), 1e-4) << k;
    EXPECT_EQ(out->points[k].intensity, c.point.x());
    ++k;
  }
  EXPECT_EQ(out->size(), k);
  EXPECT_EQ(out->height, 1u);
}

}  // namespace keyframe_test
