// A short generated M4 walk from room A into the corridor through the whole
// SLAM job. The M4 head lies on its side and the motor sweeps its vertical
// scan plane round: in the corridor the plane stands across it for about a
// second of every half turn and sees only walls, floor and ceiling, so the
// motion along the corridor rests on the IMU alone. The trajectory must stay
// on the truth through those stretches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <Eigen/Geometry>

#include "SlamRunSupport.h"
#include "SurveyWorld.h"
#include "TestFolder.h"
#include "survey_synth/SurveyGenerator.h"
#include "wembo_refine/SlamMapHandOff.h"

namespace {

namespace fs = std::filesystem;
using namespace ql::survey;
using survey_test::RunEnvironment;
using survey_test::TestFolder;
using survey_test::World;

TEST(SlamRunM4, CorridorWalkStaysOnTheTruthWhileTheScanSeesOnlyTheWalls) {
  TestFolder dir;
  RunEnvironment env(dir);
  SurveyOptions o;
  o.output_dir = dir.str("survey");
  o.device = DeviceModel::M4;
  o.lidar = LidarType::XT16;
  o.preset = "rooms";
  o.mode = WorkMode::HandHeld;
  // Two seconds of standing, then about 13 m of walking: through room A and
  // most of the way down the corridor (x 6 to 12); the last scans of a
  // recording are not mapped.
  o.duration_s = 15.0;
  o.static_start_s = 2.0;
  o.static_end_s = 0.0;
  o.rtk = false;
  o.truth_spacing_m = 0.0;
  SurveyResult r;
  std::string error;
  ASSERT_TRUE(generateSurvey(o, &r, &error)) << error;
  const World w(o);

  // The dense start map needs about half a minute of standing; this walk
  // starts from the first scans instead. Loop closure is off.
  const fs::path task_path =
      survey_test::write_run_task(dir.path(), r.profile_path, r.task_path,
                                  {{"common", "Init_Map_Motor", "false"}, {"loop_closure", "loop_closure_enable_flag", "false"}});
  ASSERT_FALSE(task_path.empty());
  std::optional<SlamMapHandOff> handed;
  EXPECT_EQ(startNewSlamMappingHandingOffMap(task_path.u8string(), [&](const SlamMapHandOff& h) { handed = h; }), 0);
  ASSERT_TRUE(handed.has_value()) << "map saving was never reached";
  const SlamMapHandOff& h = *handed;
  ASSERT_GT(h.poses.size(), 100u);
  ASSERT_EQ(h.key_pose_times.size(), h.poses.size());

  // Body positions of the run and of the truth at the same times, the run's
  // map frame fitted onto the truth's world frame. The map starts from a
  // single narrow scan here, so the fit leaves an offset of some centimetres
  // that shifts as the start settles; what must hold in the corridor is that
  // the error does not change fast: over any second the run moves as the
  // truth does.
  const auto n = static_cast<Eigen::Index>(h.poses.size());
  Eigen::Matrix3Xd run(3, n), truth(3, n);
  for (Eigen::Index c = 0; c < n; ++c) {
    run.col(c) = h.poses[static_cast<std::size_t>(c)].block<3, 1>(0, 3);
    truth.col(c) =
        w.worldTBody(h.lidar_base_time + h.key_pose_times[static_cast<std::size_t>(c)]).translation();
  }
  const Eigen::Matrix4d fit = Eigen::umeyama(run, truth, false);
  const Eigen::Matrix3Xd offset =
      ((fit.topLeftCorner<3, 3>() * run).colwise() + fit.topRightCorner<3, 1>()) - truth;
  double furthest = 0.0, worst = 0.0, sum = 0.0;
  int windows = 0;
  for (Eigen::Index i = 0; i < n; ++i) {
    furthest = std::max(furthest, truth(0, i));
    if (truth(0, i) < 6.0) continue;  // the corridor begins at x = 6
    const double t = h.key_pose_times[static_cast<std::size_t>(i)];
    Eigen::Index j = i;
    while (j < n && h.key_pose_times[static_cast<std::size_t>(j)] < t + 1.0) ++j;
    if (j == n) break;
    const double change = (offset.col(j) - offset.col(i)).norm();
    worst = std::max(worst, change);
    sum += change;
    ++windows;
  }
  ASSERT_GT(windows, 0);
  std::printf("frames %zu, furthest x %.2f m, change of the error over 1 s in the corridor: mean %.3f m, largest %.3f m\n",
              h.poses.size(), furthest, sum / windows, worst);
  EXPECT_GT(furthest, 10.0) << "the walk reaches well into the corridor";
  EXPECT_LT(sum / windows, 0.12);
  EXPECT_LT(worst, 0.20);
}

}  // namespace
