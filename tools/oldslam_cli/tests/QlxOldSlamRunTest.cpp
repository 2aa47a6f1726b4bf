// qlx_oldslam as a user runs it, on one generated 16 s legacy survey (the
// shortest with room for the survey's three marks): a whole job with GNSS and
// control points switched off, a job stopped by Ctrl-C at 20 % (it saves
// what it has mapped, with fewer key frames), a job stopped in queue mode (it
// keeps nothing), and bad input. The programs come from QLX_BIN_DIR.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "ql_test/DriverRun.h"

namespace qlxoldslam_test {

namespace fs = std::filesystem;

fs::path binDir() {
  const char* dir = std::getenv("QLX_BIN_DIR");
  return dir ? fs::path(dir) : fs::path();
}

std::string textOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The point count of a LAS file's header; 0 when it does not read.
std::uint32_t lasPoints(const fs::path& file) {
  const std::string b = textOf(file);
  std::uint32_t n = 0;
  if (b.size() >= 111 && b.compare(0, 4, "LASF") == 0) std::memcpy(&n, b.data() + 107, 4);
  return n;
}

const char* const kOutputs[] = {"survey.las", "survey.trajectory.las", "survey.MARK.txt", "survey.info.qldata"};

TEST(QlxOldSlam, RunsStopsAndRefuses) {
  const fs::path dir = fs::temp_directory_path() / ("ql_qlx_oldslam_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path survey = dir / "survey";
  const std::string oldslam = (binDir() / "qlx_oldslam").string();
  const ql_test::DriverOutcome generated = ql_test::runDriver(
      {(binDir() / "qlx_survey").string(), "generate", "--out", survey.string(), "--legacy", "--duration", "16",
       "--threads", "2", "--truth-spacing", "0"});
  ASSERT_EQ(generated.exit_code, 0) << generated.output;

  // A whole job, GNSS and control points off.
  const ql_test::DriverOutcome whole =
      ql_test::runDriver({oldslam, survey.string(), "--gnss", "off", "--control", "off"});
  EXPECT_EQ(whole.exit_code, 0) << whole.output;
  EXPECT_NE(whole.standard_output.find("end: finish"), std::string::npos) << whole.output;
  EXPECT_NE(whole.standard_output.find("progress: "), std::string::npos);
  const fs::path first = survey / "jobs" / "survey-1";
  for (const char* name : kOutputs) EXPECT_TRUE(fs::is_regular_file(first / "result" / name)) << name;
  const YAML::Node task = YAML::LoadFile((first / "mapconfig.yaml").string());
  EXPECT_FALSE(task["gpsEnableFlag"].as<bool>());
  EXPECT_FALSE(task["ControlEnableFlag"].as<bool>());
  const std::string log = textOf(first / "oldslam.log");
  EXPECT_NE(log.find("gpsEnableFlag:  false"), std::string::npos);
  EXPECT_NE(log.find("ControlPointsEnableFlag:  false"), std::string::npos);
  const std::uint32_t wholeKeys = lasPoints(first / "result" / "survey.trajectory.las");
  EXPECT_GT(wholeKeys, 10u);

  // Ctrl-C at 20 %: the run stops and saves what it has.
  const ql_test::DriverOutcome stopped = ql_test::runDriver({oldslam, survey.string()}, {{20, "", ""}});
  EXPECT_EQ(stopped.exit_code, 0) << stopped.output;
  EXPECT_NE(stopped.standard_output.find("end: finish"), std::string::npos) << stopped.output;
  const fs::path second = survey / "jobs" / "survey-2";
  for (const char* name : kOutputs) EXPECT_TRUE(fs::is_regular_file(second / "result" / name)) << name;
  const std::uint32_t stoppedKeys = lasPoints(second / "result" / "survey.trajectory.las");
  std::printf("key frames: whole job %u, stopped at 20 %% %u\n", wholeKeys, stoppedKeys);
  EXPECT_GT(stoppedKeys, 0u);
  EXPECT_LT(stoppedKeys, wholeKeys);

  // Queue mode: the stop keeps nothing.
  const ql_test::DriverOutcome queued =
      ql_test::runDriver({oldslam, survey.string(), "--queue-mode"}, {{20, "", ""}});
  EXPECT_EQ(queued.exit_code, 1) << queued.output;
  EXPECT_NE(queued.standard_output.find("end: finish"), std::string::npos) << queued.output;
  const fs::path third = survey / "jobs" / "survey-3";
  for (const char* name : kOutputs) EXPECT_FALSE(fs::exists(third / "result" / name)) << name;

  // Bad input: exit 2, a message, no job folder.
  const ql_test::DriverOutcome missing = ql_test::runDriver({oldslam, (dir / "nothing").string()});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.output.find("qlx_oldslam: "), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "jobs"));
  EXPECT_FALSE(fs::exists(survey / "jobs" / "survey-4"));
  fs::remove_all(dir);
}

}  // namespace qlxoldslam_test
