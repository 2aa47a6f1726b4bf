// The key poses of a generated legacy survey: its frames converted first, the
// mapping object's three threads run by the test, the key poses taken into
// the body frame and compared with the survey's LiDAR trajectory after a
// rigid alignment; the host's track follows every key frame.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "mapping/MAPOptimization.h"
#include "ql_test/RecordingTestSupport.h"
#include "qlslam_mapper/QLOldTransmissionManager.h"
#include "survey_synth/Metrics.h"
#include "LegacySurvey.h"
#include "survey_synth/SurveyGenerator.h"
#include "survey_synth/Truth.h"

namespace keyframesurvey_test {

using ql::qlslam_mapper::MAPOptimization;
using ql::qlslam_mapper::ParamServer;

TEST(KeyFrameSurvey, KeyPosesFollowTheSurveyAndTheTrackEveryKeyFrame) {
  test_support::TempDir dir("keyframe_survey");
  ql::survey::SurveyResult generated;
  std::string why;
  ASSERT_TRUE(qlslam_test::generateLegacySurvey(dir.str(), 16.0, 2, &generated, &why)) << why;
  const std::string legacy = generated.legacy_dir;
  qlslam_test::QlslamMessageCapture log;
  ASSERT_TRUE(qlslam_test::decodeLegacySurvey(legacy));

  ParamServer::releaseInstance();
  ParamServer* params = ParamServer::instance();
  ASSERT_NO_THROW(params->loadParams(legacy));
  params->setPcdConversionDone(true);
  QLOldTransmissionManager* host = QLOldTransmissionManager::instance();
  host->setProcessState(false);
  host->setIsQueueMode(false);

  std::mutex mutex;
  std::size_t trackClouds = 0;
  std::size_t lastTrackSize = 0;
  bool trackGrowsByOne = true;
  pcl::PointCloud<pcl::PointXYZI>::Ptr lastTrack;
  const QMetaObject::Connection track =
      QObject::connect(host, &QLOldTransmissionManager::sendTrackCloudData, [&](pcl::PointCloud<pcl::PointXYZI>::Ptr c) {
        std::lock_guard<std::mutex> lock(mutex);
        ++trackClouds;
        if (c->size() != lastTrackSize + 1) trackGrowsByOne = false;
        lastTrackSize = c->size();
        lastTrack = c;
      });

  // The key positions as the track gives them (in the body frame, relative
  // to key frame 0, the relative time in the fourth slot): the map saving at
  // the end of the run consumes the key frames and rewrites their poses.
  std::size_t keyCount = 0;
  std::vector<ql::survey::Pose> result;
  {
    testing::internal::CaptureStdout();
    MAPOptimization m;
    std::thread local(&MAPOptimization::localMapThread, &m);
    std::thread loop(&MAPOptimization::loopThread, &m);
    std::thread mapping(&MAPOptimization::mappingThread, &m);
    local.join();
    loop.join();
    mapping.join();
    testing::internal::GetCapturedStdout();
    keyCount = m.cloudKeyPositions->size();
    EXPECT_EQ(m.scanContext.size(), keyCount);
    ASSERT_TRUE(lastTrack);
    for (const pcl::PointXYZI& k : lastTrack->points) {
      ql::survey::Pose pose;
      pose.t_s = static_cast<double>(m.baseTime) + k.data[3];
      pose.position = Eigen::Vector3d(k.x, k.y, k.z);
      result.push_back(pose);
    }
  }
  QObject::disconnect(track);
  ParamServer::releaseInstance();

  ASSERT_GT(keyCount, 10u);
  EXPECT_EQ(trackClouds, keyCount);
  EXPECT_EQ(lastTrackSize, keyCount);
  EXPECT_TRUE(trackGrowsByOne);
  const auto truth = ql::survey::readTrajectoryText(std::filesystem::u8path(generated.truth_lidar_trajectory_path));
  ASSERT_TRUE(truth);
  const ql::survey::AteResult ate = ql::survey::absoluteTrajectoryError(*truth, result);
  std::printf("legacy key frames: %zu, ATE rmse %.4f m, max %.4f m (%zu matched)\n", keyCount, ate.aligned.rmse,
              ate.aligned.max, ate.matched);
  EXPECT_EQ(ate.matched, keyCount);
  EXPECT_LT(ate.aligned.rmse, 0.10);
}

}  // namespace keyframesurvey_test
