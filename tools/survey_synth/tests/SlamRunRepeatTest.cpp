// One generated recording through the whole SLAM job more than once: the
// results depend on the data alone, whatever the pace of the reader against
// the mapping, and the trajectory reaches the last scan the IMU covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SlamRunSupport.h"
#include "TestFolder.h"
#include "survey_synth/SurveyGenerator.h"
#include "wembo_refine/mapping_run_state.h"
#include "wembo_refine/startNewSlamMapping.h"

namespace {

namespace fs = std::filesystem;
using namespace ql::survey;
using survey_test::RunEnvironment;
using survey_test::TestFolder;

// Sets the readers' pause after each scan for one scope.
struct ReaderPause {
  explicit ReaderPause(int us) { reader_pause_after_scan_us = us; }
  ~ReaderPause() { reader_pause_after_scan_us = 0; }
};

// A short hand-held walk of the rooms by the given model, with the IMU at the given rate.
SurveyOptions short_survey(const TestFolder& dir, DeviceModel device, double duration_s, double imu_rate_hz) {
  SurveyOptions o = survey_test::hand_held_rooms_survey(dir, "walk", duration_s);
  o.device = device;
  o.lidar = device == DeviceModel::K7 ? LidarType::Mid360 : LidarType::XT16;
  o.static_start_s = 2.0;
  o.imu_rate_hz = imu_rate_hz;
  return o;
}

// The files a finished job leaves, by name.
struct JobFiles {
  std::string trajectory_txt, map_las, trajectory_las, container;
};

// Runs the job in the survey's work folder with the survey's profile and the
// keys given (the run deletes the profile it loads, so each run writes its
// own), and moves the work folder to `keep`, leaving a fresh copy of the
// untouched one for the next run.
JobFiles run_job(const fs::path& dir, const SurveyResult& r, const std::vector<survey_test::ProfileKey>& keys,
                 const fs::path& keep) {
  const fs::path task = survey_test::write_run_task(dir, r.profile_path, r.task_path, keys);
  EXPECT_FALSE(task.empty());
  const fs::path survey = dir / "survey";
  const fs::path work = survey / "work";
  const fs::path pristine = survey / "work-pristine";
  if (!fs::exists(pristine)) fs::copy(work, pristine, fs::copy_options::recursive);
  EXPECT_EQ(startNewSlamMapping(task.u8string()), 0);
  fs::rename(work, keep);
  fs::copy(pristine, work, fs::copy_options::recursive);
  JobFiles f;
  f.trajectory_txt = survey_test::readBytes(keep / "temp" / "walk.trajectory.txt");
  f.map_las = survey_test::readBytes(keep / "result" / "walk.las");
  f.trajectory_las = survey_test::readBytes(keep / "temp" / "walk.trajectory.las");
  f.container = survey_test::readBytes(keep / "result" / "walk.qldata");
  return f;
}

// Times of the trajectory text (after its base-time line), seconds.
std::vector<double> trajectory_times(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  std::vector<double> times;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    double t = 0.0;
    if (fields >> t) times.push_back(t);
  }
  return times;
}

TEST(SlamRunRepeat, OtherReaderPacesGiveByteIdenticalResults) {
  // Without a pause the reader runs far ahead of the mapping and the scans
  // pile up; with 80 ms after each scan the mapping waits for the reader.
  // Loop search on, so its lock-step with the key frames is part of it.
  struct Case {
    DeviceModel device;
    double duration_s;
  };
  for (const Case& c : {Case{DeviceModel::K7, 10.0}, Case{DeviceModel::M2, 10.0}}) {
    SCOPED_TRACE(deviceModelName(c.device));
    TestFolder dir;
    RunEnvironment env(dir);
    SurveyResult r;
    std::string error;
    ASSERT_TRUE(generateSurvey(short_survey(dir, c.device, c.duration_s, 200.0), &r, &error)) << error;
    const JobFiles fast = run_job(dir.path(), r, {}, dir.path() / "run-fast");
    JobFiles paced;
    {
      ReaderPause pause(80000);
      paced = run_job(dir.path(), r, {}, dir.path() / "run-paced");
    }
    ASSERT_GT(trajectory_times(fast.trajectory_txt).size(), 50u);
    EXPECT_TRUE(fast.trajectory_txt == paced.trajectory_txt) << "trajectory text";
    EXPECT_TRUE(fast.map_las == paced.map_las) << "map LAS";
    EXPECT_TRUE(fast.trajectory_las == paced.trajectory_las) << "trajectory LAS";
    EXPECT_TRUE(fast.container == paced.container) << "container";
  }
}

TEST(SlamRunRepeat, TrajectoryReachesTheLastScanTheImuCovers) {
  // The IMU samples run to the end of the recording, so the last scan they
  // cover is the last whole scan. A 100 Hz IMU is where ending on a count of
  // queued samples lost the most (5 s); the K7 reader delivers its IMU
  // samples as it reads, the M2 reader all at once.
  constexpr double kScanPeriod_s = 0.1;
  struct Case {
    DeviceModel device;
    double imu_rate_hz;
  };
  for (const Case& c : {Case{DeviceModel::M2, 100.0}, Case{DeviceModel::K7, 100.0}}) {
    SCOPED_TRACE(deviceModelName(c.device));
    TestFolder dir;
    RunEnvironment env(dir);
    const SurveyOptions o = short_survey(dir, c.device, 9.0, c.imu_rate_hz);
    SurveyResult r;
    std::string error;
    ASSERT_TRUE(generateSurvey(o, &r, &error)) << error;
    const JobFiles f = run_job(dir.path(), r, {{"loop_closure", "loop_closure_enable_flag", "false"}}, dir.path() / "run");
    const std::vector<double> times = trajectory_times(f.trajectory_txt);
    ASSERT_FALSE(times.empty());
    // Trajectory times count from the recording's first whole second; the
    // recording starts on one (the generator's epoch), so the recording's
    // end is o.duration_s. The last whole scan ends one scan period before
    // it at the latest, and its pose stands at most one scan period earlier.
    const double last = *std::max_element(times.begin(), times.end());
    EXPECT_GT(last, o.duration_s - 3 * kScanPeriod_s) << "last pose at " << last << " s";
    EXPECT_LE(last, o.duration_s + 1e-6);
  }
}

}  // namespace
