// A generated rooms survey with people and carts crossing it, through the
// whole SLAM job twice: with the dynamic-object filter and without. The
// filter must take the moving objects out of the saved map and keep the
// static surfaces.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "SlamRunSupport.h"
#include "TestFolder.h"
#include "survey_synth/Metrics.h"
#include "survey_synth/SurveyGenerator.h"
#include "wembo_refine/startNewSlamMapping.h"

namespace {

namespace fs = std::filesystem;
using namespace ql::survey;
using survey_test::RunEnvironment;
using survey_test::TestFolder;

std::map<std::string, double> figures_of(const std::string& text) {
  std::map<std::string, double> m;
  std::istringstream in(text);
  for (std::string key; in >> key;) in >> m[key.substr(0, key.size() - 1)];
  return m;
}

// Runs the job on the survey with the filter on or off in a folder of its
// own and returns the metrics of its map against the truth.
std::map<std::string, double> run_and_measure(const TestFolder& dir, const SurveyResult& survey,
                                              const std::string& run_name, bool filter, double duration) {
  const fs::path run_dir = dir.path() / run_name;
  fs::create_directories(run_dir);
  // The job's own task names the survey's result and temp folders; each run
  // gets folders of its own.
  const fs::path task = survey_test::write_run_task(run_dir, survey.profile_path, survey.task_path,
                                                    {{"dyn_obj", "dyn_enble", filter ? "true" : "false"},
                                                     {"loop_closure", "loop_closure_enable_flag", "false"}});
  if (task.empty()) return {};
  std::string text = survey_test::readBytes(task);
  for (const auto& [key, leaf] : {std::pair<std::string, std::string>{"project_savePath", "result"},
                                  std::pair<std::string, std::string>{"project_tempPath", "temp"}}) {
    const auto at = text.find(key + ":");
    if (at == std::string::npos) return {};
    const std::string folder = (run_dir / leaf).u8string() + "/";
    fs::create_directories(fs::u8path(folder));
    text.replace(at, text.find('\n', at) - at, key + ": \"" + folder + "\"");
  }
  survey_test::writeBytes(task, text);
  startNewSlamMapping(task.u8string());

  std::ostringstream out, err;
  const int code = runMetricsCommand({"--truth", survey.truth_lidar_trajectory_path, "--result",
                                      (run_dir / "temp" / "moving.trajectory.txt").u8string(), "--cloud",
                                      (run_dir / "result" / "moving.las").u8string(), "--preset", "rooms",
                                      "--moving", "--duration", std::to_string(duration)},
                                     out, err);
  EXPECT_EQ(code, 0) << err.str();
  std::printf("%s (filter %s)\n%s", run_name.c_str(), filter ? "on" : "off", out.str().c_str());
  return figures_of(out.str());
}

// Disabled in the regular suite for its run time only: two whole jobs on a
// 90 s survey take 4 to 10 minutes. Run it with --gtest_also_run_disabled_tests.
TEST(SlamRunDynamicObjects, DISABLED_FilterTakesMovingObjectsOutOfTheMapAndKeepsTheWalls) {
  TestFolder dir;
  RunEnvironment env(dir);
  // Two crossings of each moving object.
  const SurveyOptions o = survey_test::hand_held_rooms_survey(dir, "moving", 90.0, true);
  SurveyResult r;
  std::string error;
  ASSERT_TRUE(generateSurvey(o, &r, &error)) << error;
  ASSERT_GT(r.lidar.dynamic_points, 0u);

  const auto off = run_and_measure(dir, r, "off", false, o.duration_s);
  const auto on = run_and_measure(dir, r, "on", true, o.duration_s);
  ASSERT_TRUE(off.count("cloud_moving_object_points") && on.count("cloud_moving_object_points"));
  std::printf("generator dynamic_points %llu; moving-object points %g -> %g; static points within 5 cm %g -> %g\n",
              static_cast<unsigned long long>(r.lidar.dynamic_points), off.at("cloud_moving_object_points"),
              on.at("cloud_moving_object_points"), off.at("cloud_static_points_5cm"),
              on.at("cloud_static_points_5cm"));
  EXPECT_GT(off.at("cloud_moving_object_points"), 100.0) << "the moving objects reach the unfiltered map";
  EXPECT_LE(on.at("cloud_moving_object_points"), 0.1 * off.at("cloud_moving_object_points"));
  EXPECT_GE(on.at("cloud_static_points_5cm"), 0.99 * off.at("cloud_static_points_5cm"));
}

}  // namespace
