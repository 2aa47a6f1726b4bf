// The sensor readers on the section files of a generated legacy survey,
// split from its recording as the run's conversion thread splits it: every
// sample, fix and mark the generator wrote arrives, and the first motor
// sweep gives the rig's motor rate.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "input/DataPreprocess.h"
#include "ql_fileworker/Qlslam_data_tool.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"
#include "survey_synth/LegacySurvey.h"
#include "survey_synth/SurveyGenerator.h"

namespace sectionfiles_test {

// Lines of a section file counted by Python: all non-blank lines, or those
// whose eighth field is "4".
int pythonLineCount(const std::string& path, bool fixed_only) {
  const ql_test::CommandResult r = ql_test::runPythonCode(
      "import sys\n"
      "lines = [l.split(' ') for l in open(sys.argv[1], 'rb').read().decode().splitlines() if l.strip()]\n"
      "print(sum(1 for f in lines if sys.argv[2] == '0' or (len(f) > 7 and f[7] == '4')), end='')\n",
      {path, fixed_only ? "1" : "0"});
  return r.exitCode == 0 ? std::stoi(r.out) : -1;
}

TEST(SectionFilesSurvey, ReadersTakeEverythingTheGeneratorWrote) {
  test_support::TempDir dir("section_files");
  ql::survey::SurveyOptions o;
  o.output_dir = dir.str();
  o.legacy = true;
  o.truth_spacing_m = 0.0;
  // The sweep test compares samples two apart against one degree: at the
  // default 200 records per second the rig's motor turns only 0.36 degrees
  // in two, so the survey records at 50 per second.
  o.motor_rate_hz = 50.0;
  o.threads = 3;
  ql::survey::SurveyResult r;
  std::string why;
  ASSERT_TRUE(ql::survey::generateSurvey(o, &r, &why)) << why;
  const std::string temp = r.legacy_dir + "temp/";
  {
    qlslam_test::QlslamMessageCapture quiet;
    ql::fileworker::Qlslam_data_tool tool;
    ASSERT_TRUE(tool.decode("survey", temp, temp));
  }

  ql::qlslam_mapper::ParamServer::releaseInstance();
  ql::qlslam_mapper::ParamServer* p = ql::qlslam_mapper::ParamServer::instance();
  p->project_tempPath = temp;
  p->ControlFilePath = r.legacy_dir + "control_points.txt";
  qlslam_test::QlslamMessageCapture log;
  ql::qlslam_mapper::DataPreprocess dp;
  ASSERT_TRUE(dp.readMotorData());
  ASSERT_TRUE(dp.readImuData());
  ASSERT_TRUE(dp.readGpsData());
  EXPECT_EQ(dp.imuOptQueue.size(), r.imu_samples);
  EXPECT_EQ(static_cast<int>(dp.imuOptQueue.size()), pythonLineCount(temp + "post_data.imudata.txt", false));
  EXPECT_EQ(dp.motorQueue.size(), r.motor_samples);
  EXPECT_EQ(static_cast<int>(dp.gpsQueue.size()), pythonLineCount(temp + "post_data.rtk.txt", true));
  EXPECT_GT(dp.gpsQueue.size(), 100u);
  const std::vector<ql::qlslam_mapper::motor_DATA> marks = dp.getMarksInfo();
  EXPECT_EQ(static_cast<int>(marks.size()), pythonLineCount(temp + "markinfo.txt", false));
  EXPECT_EQ(marks.size(), 3u);
  EXPECT_EQ(dp.getMarkPoses().size(), marks.size());

  const double rig_rate = std::fabs(ql::survey::legacyRig(o.lidar).motor.rateDegPerSec()) / 180.0 * M_PI;
  EXPECT_NEAR(dp.motor_wa, rig_rate, rig_rate * 1e-3);
  EXPECT_GT(dp.motor_time, 0.0);
  EXPECT_EQ(dp.imuFirstTime, dp.imuOptQueue.front().timestamp);
  EXPECT_EQ(dp.imuLastTime, dp.imuOptQueue.back().timestamp);
  ql::qlslam_mapper::ParamServer::releaseInstance();
}

}  // namespace sectionfiles_test
