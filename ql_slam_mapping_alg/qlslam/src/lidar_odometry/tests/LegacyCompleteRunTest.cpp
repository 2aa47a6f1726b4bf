// A complete legacy run: a generated survey run in place through the entry
// writes the map, trajectory, mark and container files into the project's
// result folder; numpy reads both LAS files and the survey tool's metrics
// compare the result with the truth.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"
#include "qlslam_mapper/QLOldTransmissionManager.h"
#include "qlslam_mapper/startOldSlamMapping.h"
#include "survey_synth/Metrics.h"
#include "LegacySurvey.h"
#include "survey_synth/SurveyGenerator.h"

namespace completerun_test {

// Runs the whole mapping once on a small generated survey and then judges only what it left on
// disk. The generator's result supplies both the input folder and the truth trajectory, and the
// path stem under the result folder ties the later checks together: file existence, LAS structure,
// then accuracy. The run has to finish first, since each check reads its files, and they must be
// read while the temporary folder still exists.
TEST(LegacyCompleteRun, GeneratedSurveyWritesItsResultsAndMeetsTheTruth) {
  test_support::TempDir dir("legacy_complete");
  ql::survey::SurveyResult generated;
  std::string why;
  ASSERT_TRUE(qlslam_test::generateLegacySurvey(dir.str(), 16.0, 2, &generated, &why)) << why;
  const std::string legacy = generated.legacy_dir;
  // The host is a process-wide singleton, so both flags are set here rather than relying on what
  // an earlier test left.
  QLOldTransmissionManager::instance()->setProcessState(false);
  QLOldTransmissionManager::instance()->setIsQueueMode(false);
  int result = 0;
  std::string text;
  {
    // The captures cover the run alone; the log is copied to text before its capture goes out of
    // scope.
    qlslam_test::QlslamMessageCapture log;
    testing::internal::CaptureStdout();
    result = startOldSlamMapping(legacy);
    testing::internal::GetCapturedStdout();
    text = log.text();
  }
  EXPECT_EQ(result, 1);
  EXPECT_NE(text.find("savemap ok"), std::string::npos);
  const std::string stem = legacy + "result/survey";
  for (const char* ext : {".las", ".trajectory.las", ".MARK.txt", ".info.qldata"})
    EXPECT_TRUE(std::filesystem::is_regular_file(stem + ext)) << ext;

  // The header stores its bounds as max, min per axis, so even slots are maxima and odd ones
  // minima. A record of 34 bytes splits into 12 for xyz and 22 skipped. The count test comes first
  // because numpy's max fails on an empty array.
  const char* read = R"(import sys, numpy as np
for path in sys.argv[1:]:
    b = open(path, 'rb').read()
    assert b[:4] == b'LASF'
    offset = int(np.frombuffer(b, '<u4', 1, 96)[0]); length = int(np.frombuffer(b, '<u2', 1, 105)[0])
    count = int(np.frombuffer(b, '<u4', 1, 107)[0]); fmt = b[104]
    scale = np.frombuffer(b, '<f8', 3, 131); off = np.frombuffer(b, '<f8', 3, 155)
    lo = np.frombuffer(b, '<f8', 6, 179)
    rec = np.frombuffer(b, np.dtype([('xyz', '<i4', 3), ('rest', 'V%d' % (length - 12))]), count, offset)
    xyz = rec['xyz'] * scale + off
    inside = bool(count == 0 or (xyz.max(0) <= lo[0::2] + 1e-3).all() and (xyz.min(0) >= lo[1::2] - 1e-3).all())
    print(count, fmt, inside)
)";
  const ql_test::CommandResult las = ql_test::runPythonCode(read, {stem + ".las", stem + ".trajectory.las"});
  ASSERT_EQ(las.exitCode, 0) << las.err;
  // One line per file in argument order, so the names below must keep that order.
  std::istringstream lines(las.out);
  for (const char* name : {"map", "trajectory"}) {
    long count = 0;
    int format = 0;
    std::string inside;
    lines >> count >> format >> inside;
    std::printf("%s LAS: %ld points\n", name, count);
    EXPECT_GT(count, 10) << name;
    EXPECT_EQ(format, 3) << name;
    EXPECT_EQ(inside, "True") << name;
  }

  std::ostringstream out, err;
  const int rc = ql::survey::runMetricsCommand(
      {"--truth", generated.truth_lidar_trajectory_path, "--result", stem + ".info.qldata", "--cloud", stem + ".las"},
      out, err);
  std::printf("%s%s", out.str().c_str(), err.str().c_str());
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.str().find("ate_rmse_m"), std::string::npos);
  EXPECT_NE(out.str().find("cloud_p50_m"), std::string::npos);
  ql::qlslam_mapper::ParamServer::releaseInstance();
}

}  // namespace completerun_test
