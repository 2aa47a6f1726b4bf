// A generated hand-held survey through the whole SLAM job, as the host runs
// it: every frame leaves a result line and a map cell, and the end point of
// the trajectory handed to map saving drifts from the truth by less than 1 %
// of the path walked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "SurveyWorld.h"
#include "SlamRunSupport.h"
#include "TestFolder.h"
#include "survey_synth/SurveyGenerator.h"
#include "wembo_refine/SlamMapHandOff.h"

namespace {

namespace fs = std::filesystem;
using namespace ql::survey;
using survey_test::RunEnvironment;
using survey_test::TestFolder;
using survey_test::World;

TEST(SlamRunDrift, HandHeldRoomsSurveyEndsWithinOnePercentOfItsPath) {
  TestFolder dir;
  RunEnvironment env(dir);
  const SurveyOptions o = survey_test::hand_held_rooms_survey(dir, "rooms", 24.0);
  SurveyResult r;
  std::string error;
  ASSERT_TRUE(generateSurvey(o, &r, &error)) << error;
  const World w(o);
  // The map frame starts at the first pose: a surface through it would be a
  // plane through the origin, which the front end's plane fit cannot express.
  EXPECT_GT(w.scene->distanceToSurface(w.worldTBody(w.epoch).translation()), 0.3);

  // The run gets its own copy of the profile, with loop closure off (dynamic
  // objects and control points are off already).
  const fs::path task_path = survey_test::write_run_task(dir.path(), r.profile_path, r.task_path,
                                                         {{"loop_closure", "loop_closure_enable_flag", "false"}});
  ASSERT_FALSE(task_path.empty());
  const fs::path profile = dir.path() / "run_profile.yaml";

  std::optional<SlamMapHandOff> handed;
  EXPECT_EQ(startNewSlamMappingHandingOffMap(task_path.u8string(), [&](const SlamMapHandOff& h) { handed = h; }),
            0);
  EXPECT_FALSE(fs::exists(profile));
  ASSERT_TRUE(handed.has_value()) << "map saving was never reached";
  const SlamMapHandOff& h = *handed;
  ASSERT_GT(h.poses.size(), 100u);
  EXPECT_EQ(h.key_pose_times.size(), h.poses.size());
  EXPECT_EQ(h.result_line_count, h.poses.size());
  EXPECT_EQ(h.map_cell_count, h.poses.size());
  EXPECT_FALSE(h.key_frame_indices.empty());

  // Positions against the truth, both seen from their first pose (the run's
  // map frame is its own). The survey ends about where it started, so the
  // end point alone would not notice a run that never moved: the largest
  // deviation along the way and the distance walked are held to it as well.
  const Eigen::Isometry3d truth_first_inverse = w.worldTBody(h.lidar_base_time + h.key_pose_times.front()).inverse();
  const Eigen::Matrix4d run_first_inverse = h.poses.front().inverse();
  double worst = 0.0, walked = 0.0, run_walked = 0.0;
  Eigen::Vector3d drift_vector = Eigen::Vector3d::Zero(), last_truth = Eigen::Vector3d::Zero(),
                  last_run = Eigen::Vector3d::Zero();
  for (std::size_t i = 0; i < h.poses.size(); ++i) {
    const Eigen::Vector3d truth =
        (truth_first_inverse * w.worldTBody(h.lidar_base_time + h.key_pose_times[i])).translation();
    const Eigen::Vector3d run = (run_first_inverse * h.poses[i]).block<3, 1>(0, 3);
    drift_vector = run - truth;
    worst = std::max(worst, drift_vector.norm());
    walked += (truth - last_truth).norm();
    run_walked += (run - last_run).norm();
    last_truth = truth;
    last_run = run;
  }
  const double path = w.trajectory->pathLength();
  std::printf(
      "frames %zu, key frames %zu, path %.2f m (walked %.2f m, run %.2f m), end-point drift %.3f m "
      "(%.2f %%), largest deviation %.3f m\n",
      h.poses.size(), h.key_frame_indices.size(), path, walked, run_walked, drift_vector.norm(),
      100.0 * drift_vector.norm() / path, worst);
  EXPECT_GT(walked, 0.9 * path) << "the frames cover the survey";
  EXPECT_LT(drift_vector.norm(), 0.01 * path);
  EXPECT_LT(worst, 0.02 * path);
  EXPECT_NEAR(run_walked, walked, 0.05 * walked);
}

}  // namespace
