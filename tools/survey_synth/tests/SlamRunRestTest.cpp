// A generated survey standing still through the whole SLAM job with the LiDAR
// weighed out of the filter: the gravity seed from the averaged accelerometer,
// the LiDAR extrinsic and the truth's frame must then agree exactly, level or
// with the device tipped forward, so the written LiDAR poses stay on the
// truth's in position and tilt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "SlamRunSupport.h"
#include "TestFolder.h"
#include "survey_synth/SurveyGenerator.h"
#include "survey_synth/Truth.h"
#include "wembo_refine/startNewSlamMapping.h"

namespace {

namespace fs = std::filesystem;
using namespace ql::survey;
using survey_test::RunEnvironment;
using survey_test::TestFolder;

// The pose of `poses` (sorted by time) nearest to t.
const Pose& nearest(const std::vector<Pose>& poses, double t) {
  auto it = std::lower_bound(poses.begin(), poses.end(), t, [](const Pose& p, double v) { return p.t_s < v; });
  if (it == poses.end()) return poses.back();
  if (it != poses.begin() && t - std::prev(it)->t_s < it->t_s - t) --it;
  return *it;
}

TEST(SlamRunRest, PosesAtRestStayOnTheTruthWithTheLidarWeighedOut) {
  for (const double pitch_deg : {0.0, 30.0}) {
    SCOPED_TRACE("pitch " + std::to_string(pitch_deg));
    TestFolder dir;
    RunEnvironment env(dir);
    SurveyOptions o = survey_test::hand_held_rooms_survey(dir, "rest", 5.0);
    o.device = DeviceModel::M2;
    o.lidar = LidarType::XT16;
    o.static_start_s = 3.0;
    o.pitch_deg = pitch_deg;
    o.imu_noise = false;
    o.range_noise_m = 0.0;
    SurveyResult r;
    std::string error;
    ASSERT_TRUE(generateSurvey(o, &r, &error)) << error;
    const fs::path task = survey_test::write_run_task(
        dir.path(), r.profile_path, r.task_path,
        {{"loop_closure", "loop_closure_enable_flag", "false"}, {"mapping", "lidar_meas_cov", "1000000"}});
    ASSERT_FALSE(task.empty());
    ASSERT_EQ(startNewSlamMapping(task.u8string()), 0);

    const auto run = readTrajectoryText(dir.path() / "survey" / "work" / "temp" / "rest.trajectory.txt", &error);
    const auto lidar_truth = readTrajectoryText(r.truth_lidar_trajectory_path, &error);
    const auto body_truth = readTrajectoryText(r.truth_trajectory_path, &error);
    ASSERT_TRUE(run && lidar_truth && body_truth) << error;
    ASSERT_GT(run->size(), 10u);

    // The run's world is level with its origin at the body's start; only its
    // heading against the truth's world is free. Found from the first pose.
    const double start = body_truth->front().t_s;
    const Eigen::Matrix3d r_yaw =
        nearest(*lidar_truth, run->front().t_s).orientation.toRotationMatrix() *
        run->front().orientation.toRotationMatrix().transpose();
    const double yaw = std::atan2(r_yaw(1, 0), r_yaw(0, 0));
    const Eigen::Matrix3d heading = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    const Eigen::Vector3d origin = body_truth->front().position;
    int checked = 0;
    const Pose& still = lidar_truth->front();
    for (const Pose& p : *run) {
      const Pose& t = nearest(*lidar_truth, p.t_s);
      // Only while the truth stands still: once the walk sets off, dead
      // reckoning alone drifts.
      if ((t.position - still.position).norm() > 1e-5 || t.orientation.angularDistance(still.orientation) > 1e-6) break;
      const Eigen::Vector3d expected = heading.transpose() * (t.position - origin);
      EXPECT_LT((p.position - expected).norm(), 1e-3) << "at " << p.t_s - start << " s";
      // Gravity as each sees it in the LiDAR frame (the text holds quaternions
      // to four decimals, about 0.01 degrees).
      const Eigen::Vector3d down(0.0, 0.0, -1.0);
      const Eigen::Vector3d g_run = p.orientation.conjugate() * down;
      const Eigen::Vector3d g_truth = t.orientation.conjugate() * down;
      EXPECT_LT(std::acos(std::min(1.0, g_run.dot(g_truth))) * 180.0 / M_PI, 0.03) << "at " << p.t_s - start << " s";
      ++checked;
    }
    EXPECT_GE(checked, 10);
  }
}

}  // namespace
