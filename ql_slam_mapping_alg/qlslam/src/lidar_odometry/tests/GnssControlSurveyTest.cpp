// The generated 30 s legacy survey (RTK at 10 Hz, three marks, the control
// file) run in place twice: with GNSS and control points on (the match in the
// first 15 s of key frames, the clock offset, GNSS factors, the control-point
// residuals) and with both off; the ATE of both runs is printed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "ql_test/RecordingTestSupport.h"
#include "qlslam_mapper/QLOldTransmissionManager.h"
#include "qlslam_mapper/startOldSlamMapping.h"
#include "survey_synth/Metrics.h"
#include "LegacySurvey.h"
#include "survey_synth/SurveyGenerator.h"

namespace gnsscontrolsurvey_test {

// Takes the text after the first "key: " up to the end of that line, or "?" when the key is
// absent. With key "ate_rmse_m" and the line "ate_rmse_m: 0.012", the value starts 12 characters
// after the match (10 for the key, 2 for ": ") and "0.012" comes back.
std::string gcsMetric(const std::string& out, const std::string& key) {
  const std::size_t at = out.find(key + ": ");
  return at == std::string::npos ? "?" : out.substr(at + key.size() + 2, out.find('\n', at) - at - key.size() - 2);
}

TEST(GnssControlSurvey, MatchOffsetFactorsAndControlResiduals) {
  test_support::TempDir dir("gnss_control_survey");
  ql::survey::SurveyResult generated;
  std::string why;
  ASSERT_TRUE(qlslam_test::generateLegacySurvey(dir.str(), 30.0, 2, &generated, &why)) << why;
  const std::string legacy = generated.legacy_dir;
  QLOldTransmissionManager::instance()->setProcessState(false);
  QLOldTransmissionManager::instance()->setIsQueueMode(false);
  const std::string task = legacy + "mapconfig.yaml";
  // The task file's text as generated, read once in a scope of its own so that the stream is
  // closed before the file is rewritten.
  std::string original;
  {
    std::ifstream in(task);
    std::ostringstream s;
    s << in.rdbuf();
    original = s.str();
  }
  // The run with both on must come first: it uses the task file as generated, and the second run
  // overwrites that file in place.
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "GNSS and control points on" : "both off");
    if (!on) {
      // regex_replace returns its input unchanged when nothing matches, so the patterns must keep
      // the exact spelling and spacing of the task file.
      std::string edited = std::regex_replace(original, std::regex("gpsEnableFlag: true"), "gpsEnableFlag: false");
      edited = std::regex_replace(edited, std::regex("ControlEnableFlag: true"), "ControlEnableFlag: false");
      test_support::writeBytes(task, edited);
    }
    std::string text, console;
    int result = 0;
    {
      qlslam_test::QlslamMessageCapture log;
      // Stdout is captured around the mapping call alone, because the control-point residuals are
      // read from it; the printf calls further down come after the capture has ended and reach the
      // real output.
      testing::internal::CaptureStdout();
      result = startOldSlamMapping(legacy);
      console = testing::internal::GetCapturedStdout();
      text = log.text();
    }
    EXPECT_EQ(result, 1);
    EXPECT_NE(text.find("savemap ok"), std::string::npos);
    if (on) {
      std::smatch init;
      ASSERT_TRUE(std::regex_search(text, init, std::regex("rtk init succeeded\\. cloudKeyPoses6D->points\\.back\\(\\)\\.time: +(\\S+)")))
          << "no match";
      std::printf("rtk init at key-pose time %s s\n", init[1].str().c_str());
      EXPECT_LE(std::stod(init[1]), 15.0);
      std::smatch offset;
      ASSERT_TRUE(std::regex_search(text, offset, std::regex("gps_time_offset: +(\\S+)")));
      std::printf("gps time offset %s s\n", offset[1].str().c_str());
      // The offset may have either sign; only its size is limited, to 20 ms.
      EXPECT_LE(std::fabs(std::stod(offset[1])), 0.02);
      EXPECT_NE(text.find("gps_----data"), std::string::npos);
      const std::regex line("d_after = (\\S+)   (\\S+)   (\\S+)");
      int lines = 0;
      for (std::sregex_iterator it(console.begin(), console.end(), line), end; it != end; ++it, ++lines) {
        std::printf("%s\n", it->str().c_str());
        for (int i = 1; i <= 3; ++i) EXPECT_LT(std::fabs(std::stod((*it)[i])), 0.02) << it->str();
      }
      // The loop above checks nothing when no line matches, so this count is what fails the test
      // if residuals are missing: one line for each of the three marks.
      EXPECT_EQ(lines, 3) << console;
    }
    const std::string stem = legacy + "result/survey";
    std::ostringstream out, err;
    // Both runs use the same result path, so the metrics are taken before the next run starts.
    // Only the exit code is checked; the ATE has no limit here.
    EXPECT_EQ(ql::survey::runMetricsCommand(
                  {"--truth", generated.truth_lidar_trajectory_path, "--result", stem + ".info.qldata"}, out, err),
              0);
    std::printf("%s: ATE rmse %s m, max %s m\n", on ? "GNSS and control points on" : "both off",
                gcsMetric(out.str(), "ate_rmse_m").c_str(), gcsMetric(out.str(), "ate_max_m").c_str());
  }
  ql::qlslam_mapper::ParamServer::releaseInstance();
}

}  // namespace gnsscontrolsurvey_test
