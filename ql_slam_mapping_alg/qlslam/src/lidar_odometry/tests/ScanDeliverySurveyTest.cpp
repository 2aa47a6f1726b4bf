// The scan delivery on the frames of a generated legacy survey, split and
// converted by the recording decoder as the run's conversion does: every scan
// up to the end is valid, the frames are placed on the scene by the legacy
// mounting and the true poses, and the undistortion turns each point by the
// true rotation from the scan's first point to its own time.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "LegacySurvey.h"
#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "input/DataPreprocess.h"
#include "ql_test/RecordingTestSupport.h"
#include "survey_synth/Metrics.h"
#include "survey_synth/Scene.h"
#include "survey_synth/SurveyGenerator.h"
#include "survey_synth/Truth.h"

namespace deliverysurvey_test {

using ql::qlslam_mapper::Cloud_Info;
using ql::qlslam_mapper::DataPreprocess;
using ql::qlslam_mapper::ParamServer;

ql::qlslam_mapper::ScanPose surveyPose(const std::vector<ql::survey::Pose>& truth, double t) {
  ql::qlslam_mapper::ScanPose pose;
  pose.timestamp = t;
  ql::survey::Pose body;
  if (!ql::survey::interpolatePose(truth, t, &body)) {
    pose.orientation.w = 1.0;
    return pose;
  }
  pose.x = static_cast<float>(body.position.x());
  pose.y = static_cast<float>(body.position.y());
  pose.z = static_cast<float>(body.position.z());
  pose.orientation.x = body.orientation.x();
  pose.orientation.y = body.orientation.y();
  pose.orientation.z = body.orientation.z();
  pose.orientation.w = body.orientation.w();
  pose.movedFromOrigin = body.position.norm() > 1.0;
  return pose;
}

TEST(ScanDeliverySurvey, ScansOfAGeneratedSurveyAreValidPlacedAndTurnedByTheTrueRotation) {
  test_support::TempDir dir("delivery_survey");
  ql::survey::SurveyOptions o;
  o.output_dir = dir.str();
  o.legacy = true;
  o.duration_s = 16.0;
  o.truth_spacing_m = 0.0;
  o.threads = 3;
  ql::survey::SurveyResult generated;
  std::string why;
  ASSERT_TRUE(ql::survey::generateSurvey(o, &generated, &why)) << why;
  const std::string legacy = generated.legacy_dir;
  const std::string temp = legacy + "temp/";
  {
    qlslam_test::QlslamMessageCapture quiet;
    ASSERT_TRUE(qlslam_test::decodeLegacySurvey(legacy));
  }
  int last_frame = 0;
  while (std::filesystem::exists(temp + std::to_string(last_frame + 1) + ".pcd")) ++last_frame;
  ASSERT_GT(last_frame, 80);

  ql::survey::SceneOptions so;
  so.preset = o.preset;
  so.seed = o.seed;
  so.duration_s = o.duration_s;
  const auto scene = ql::survey::Scene::create(so);
  ASSERT_TRUE(scene);
  const auto truth = ql::survey::readTrajectoryText(std::filesystem::u8path(generated.truth_trajectory_path));
  ASSERT_TRUE(truth);

  ParamServer::releaseInstance();
  ParamServer& p = *ParamServer::instance();
  qlslam_test::QlslamMessageCapture log;
  ASSERT_NO_THROW(p.loadParams(legacy));
  // Rotation only: the translation would come from the IMU odometry.
  p.imu_odom = false;
  p.setPcdConversionDone(true);
  ASSERT_TRUE(p.imuAberrationFlag);
  ASSERT_EQ(p.cloud_add, 0);

  DataPreprocess dp;
  Cloud_Info record = dp.getPreData();
  std::vector<int> delivered;
  std::vector<Eigen::Vector3d> world;
  std::size_t compared = 0, matched = 0, raw_points = 0;
  while (true) {
    ASSERT_TRUE(record.scanValid) << "after frame " << (delivered.empty() ? 0 : delivered.back());
    delivered.push_back(record.pcdIndex);
    if (record.pcdIndex % 10 == 4) {
      // The raw frame of this scan is still in laserCloudIn.
      const auto& raw = dp.laserCloudIn->points;
      raw_points += raw.size();
      struct Expected {
        Eigen::Vector3d point;
        bool near;
      };
      std::vector<Expected> expected;
      bool have_start = false;
      Eigen::Matrix3d start_inverse;
      for (const auto& q : raw) {
        const Eigen::Vector3d body = p.lbRotation * Eigen::Vector3d(q.x, q.y, q.z) + p.lbTranslation;
        ql::survey::Pose pose;
        if (!ql::survey::interpolatePose(*truth, q.timestamp, &pose)) continue;
        world.push_back(pose.isometry() * body);
        const double range = body.norm();
        if (q.ring >= p.N_SCAN || range > p.lidar_max_dis || range < p.lidar_min_dis) continue;
        const Eigen::Matrix3d rotation = pose.orientation.toRotationMatrix();
        if (!have_start) {
          start_inverse = rotation.transpose();
          have_start = true;
        }
        expected.push_back({start_inverse * rotation * body, range <= p.farPointsTH});
      }
      // The kept points come in cloud order: each output point is one of the
      // expected points after the one matched before it.
      for (const bool near : {true, false}) {
        const auto& cloud = near ? *record.cloudNear : *record.cloudFar;
        std::size_t k = 0;
        for (const auto& u : cloud.points) {
          ++compared;
          const Eigen::Vector3d got(u.x, u.y, u.z);
          std::size_t j = k;
          while (j < expected.size() && (expected[j].near != near || (expected[j].point - got).norm() > 1e-3)) ++j;
          if (j < expected.size()) {
            ++matched;
            k = j + 1;
          }
        }
      }
    }
    if (record.fewScansLeft) break;
    record = dp.getNextData(surveyPose(*truth, record.scanTime));
  }

  // Every frame from 2 up to the end record, in order; the last three stay.
  ASSERT_FALSE(delivered.empty());
  for (std::size_t k = 0; k < delivered.size(); ++k) EXPECT_EQ(delivered[k], static_cast<int>(k) + 2);
  EXPECT_EQ(dp.frameQueue.size(), 3u);
  EXPECT_EQ(dp.nextPcdIndex, last_frame + 1);
  EXPECT_EQ(delivered.back(), last_frame - 3);

  const ql::survey::CloudDistanceResult d = ql::survey::cloudToSceneDistance(*scene, world);
  std::printf(
      "delivery survey: %zu scans, %zu sampled points on the scene p50 %.4f m, p95 %.4f m; %zu of %zu "
      "undistorted points within 1 mm of the true rotation\n",
      delivered.size(), d.count, d.p50_m, d.p95_m, matched, compared);
  EXPECT_GT(raw_points, 50000u);
  EXPECT_LT(d.p95_m, 0.02);
  EXPECT_GT(compared, raw_points / 2);
  EXPECT_EQ(matched, compared);
  ParamServer::releaseInstance();
}

}  // namespace deliverysurvey_test
