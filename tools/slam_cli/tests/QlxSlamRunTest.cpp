// qlx_slam as a user runs it: on a generated 12 s K7 survey, a whole job, a
// job stopped by Ctrl-C (it saves what it has), a job cancelled by Ctrl-C
// (it keeps nothing), a job whose save is cancelled by a second Ctrl-C, the
// frame clouds removed after a finished job, and bad input. The job's log
// goes to the job folder's qlx_slam.log; the runs that wait for a log line
// take it from standard error through --verbose. The programs come from
// QLX_BIN_DIR.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform_win/SharedMemory.h"
#include "ql_test/DriverRun.h"

namespace fs = std::filesystem;

namespace {

fs::path bin_dir() {
  const char* dir = std::getenv("QLX_BIN_DIR");
  return dir ? fs::path(dir) : fs::path();
}

using Outcome = ql_test::DriverOutcome;

Outcome run(const std::vector<std::string>& args, int interrupt_at = -1) {
  return ql_test::runDriver(args, interrupt_at);
}

std::string value_of(const std::string& output, const std::string& key) { return ql_test::outputValue(output, key); }

// The mapping loop logs this line when a stop ends it.
const char* const kLoopBroken = "break in ";
// The mapping loop logs this line for each key pose; a stop sent after one
// of the first lands in the loop (the whole job has 7 key poses).
std::string afterKeyPose(int n) { return "] pose id in main thread: " + std::to_string(n) + "\n"; }

// Ctrl-C should take effect within a second. The time is printed, not held to
// that: only a hang fails the test.
void report_latency(const char* name, double seconds) {
  std::cout << "[ latency  ] " << name << ": " << static_cast<int>(seconds * 1000) << " ms" << std::endl;
  ::testing::Test::RecordProperty(std::string(name) + "_ms", static_cast<int>(seconds * 1000));
  EXPECT_GE(seconds, 0.0) << name << ": the interrupt was not sent or never took effect";
  EXPECT_LT(seconds, 30.0) << name;
}

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t lines_in(const fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

class QlxSlamRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("qlx_slam_run_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    // The run's log folders go below the test's own data folder.
    ::setenv("XDG_DATA_HOME", (dir_ / "home").c_str(), 1);
    ::setenv("QLX_SETTINGS_FILE", "/nonexistent/product.conf", 1);
    ::setenv("QLX_SLAM_STATUS_SECTION_NAME", ("qlx_slam_run_" + std::to_string(::getpid())).c_str(), 1);
    generated_ = run({(bin_dir() / "qlx_survey").string(), "generate", "--model", "K7", "--duration", "12",
                      "--truth-spacing", "0", "--out", (dir_ / "survey").string()});
    // A short M4 recording, for a broken input of that reader.
    generated_m4_ = run({(bin_dir() / "qlx_survey").string(), "generate", "--model", "M4", "--duration", "2",
                         "--truth-spacing", "0", "--out", (dir_ / "m4").string()});
  }
  static void TearDownTestSuite() {
    ql::platform::win::unlinkSharedMemory("qlx_slam_run_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void SetUp() override {
    if (bin_dir().empty()) GTEST_SKIP() << "QLX_BIN_DIR is not set";
    ASSERT_EQ(generated_.exit_code, 0) << generated_.output;
    ASSERT_EQ(generated_m4_.exit_code, 0) << generated_m4_.output;
  }
  std::string slam() const { return (bin_dir() / "qlx_slam").string(); }

  static fs::path dir_;
  static Outcome generated_;
  static Outcome generated_m4_;
};

fs::path QlxSlamRun::dir_;
Outcome QlxSlamRun::generated_;
Outcome QlxSlamRun::generated_m4_;

TEST_F(QlxSlamRun, WholeJobsStoppedJobsAndCancelledJobs) {
  const fs::path survey = dir_ / "survey";
  const Outcome whole = run({slam(), survey.string(), "--out", (dir_ / "jobs").string()});
  ASSERT_EQ(whole.exit_code, 0) << whole.output;
  EXPECT_EQ(value_of(whole.output, "end"), "finish");
  const fs::path folder = value_of(whole.output, "job folder");
  EXPECT_EQ(folder, dir_ / "jobs" / "survey-1");
  // Standard output holds the driver's lines; the log file the job's.
  EXPECT_EQ(ql_test::jobLogLinesIn(whole.standard_output), std::vector<std::string>{}) << whole.standard_output;
  EXPECT_EQ(fs::path(value_of(whole.output, "log")), folder / "qlx_slam.log");
  const std::string log = text_of(folder / "qlx_slam.log");
  for (const char* line : {"] [QLSLAM] [info] initialize success", "] [QLSLAM] [info] start save las!",
                           "[WEMBO][INFO] finish decode", "qlx_slam: the job says \"finish\""})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_GT(ql_test::jobLogLinesIn(log).size(), 100u);
  // The bar went through the job's phases in order, never back.
  int last = -1;
  std::istringstream lines(whole.standard_output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("progress: ", 0) != 0) continue;
    const int percent = std::stoi(line.substr(10));
    EXPECT_GE(percent, last) << line;
    last = percent;
  }
  EXPECT_EQ(last, 100);
  for (const char* phase : {"% reading\n", "% odometry\n", "% map save\n", "% container\n"})
    EXPECT_NE(whole.standard_output.find(phase), std::string::npos) << phase;
  for (const char* key : {"map LAS", "trajectory LAS", "trajectory text", "container"})
    EXPECT_TRUE(fs::is_regular_file(value_of(whole.output, key))) << key;
  const std::size_t whole_frames = lines_in(value_of(whole.output, "trajectory text")) - 1;
  EXPECT_GT(whole_frames, 60u);
  EXPECT_TRUE(fs::exists(survey / "survey.profile.yaml"));  // the job deleted only its copy
  EXPECT_FALSE(fs::exists(folder / "profile.yaml"));

  // Ctrl-C once: the job stops where it is and saves it, in a folder of its own.
  const Outcome stopped = ql_test::runDriver({slam(), survey.string(), "--out", (dir_ / "jobs").string(), "--verbose"},
                                             {{-1, afterKeyPose(2), kLoopBroken}});
  report_latency("stop_to_loop_end", stopped.latencies.at(0));
  ASSERT_EQ(stopped.exit_code, 0) << stopped.output;
  EXPECT_EQ(value_of(stopped.output, "end"), "finish");
  EXPECT_EQ(fs::path(value_of(stopped.output, "job folder")), dir_ / "jobs" / "survey-2");
  const std::size_t stopped_frames = lines_in(value_of(stopped.output, "trajectory text")) - 1;
  EXPECT_GT(stopped_frames, 0u);
  EXPECT_LT(stopped_frames, whole_frames);
  EXPECT_TRUE(fs::is_regular_file(value_of(stopped.output, "container")));

  // With --cancel-on-interrupt the first Ctrl-C cancels: nothing is kept.
  const Outcome cancelled = ql_test::runDriver(
      {slam(), survey.string(), "--out", (dir_ / "jobs").string(), "--cancel-on-interrupt"}, {{20, {}, {}}});
  report_latency("cancel_to_exit", cancelled.latencies.at(0));
  EXPECT_EQ(cancelled.exit_code, 1) << cancelled.output;
  EXPECT_EQ(value_of(cancelled.output, "end"), "cancel");
  const fs::path third = value_of(cancelled.output, "job folder");
  EXPECT_TRUE(fs::is_empty(third / "result"));
  EXPECT_TRUE(fs::is_empty(third / "temp"));
}

// The first Ctrl-C ends the mapping loop and starts the save; a second one,
// sent as soon as the save has begun, cancels the job all the same. Stopped
// half way (after the fourth of 7 key poses), the save has enough to do that
// it is still running when the second signal arrives; the output shows
// whether it was.
TEST_F(QlxSlamRun, ASecondCtrlCDuringTheSaveCancels) {
  const Outcome o =
      ql_test::runDriver({slam(), (dir_ / "survey").string(), "--out", (dir_ / "jobs-saving").string(), "--verbose"},
                         {{-1, afterKeyPose(3), kLoopBroken}, {-1, "start save las!", {}}});
  ASSERT_EQ(o.latencies.size(), 2u);
  report_latency("stop_to_loop_end", o.latencies[0]);
  report_latency("cancel_in_save_to_exit", o.latencies[1]);
  const std::size_t save_done = o.output.find("Auto_saveMap() done");
  EXPECT_TRUE(save_done == std::string::npos || save_done >= o.sent_after[1])
      << "the save had ended before the second Ctrl-C was sent";
  EXPECT_EQ(o.exit_code, 1) << o.output;
  EXPECT_EQ(value_of(o.output, "end"), "cancel");
  const fs::path folder = value_of(o.output, "job folder");
  ASSERT_FALSE(folder.empty()) << o.output;
  EXPECT_TRUE(fs::is_empty(folder / "result"));
  EXPECT_TRUE(fs::is_empty(folder / "temp"));
}

// A profile that turns the frame export on leaves the frames in temp/pcd; a
// finished job removes them unless --keep-temp, and says how big its folder
// was before and after.
TEST_F(QlxSlamRun, AFinishedJobRemovesItsFrameCloudsUnlessKept) {
  const fs::path profile = dir_ / "export.profile.yaml";
  fs::copy_file(dir_ / "survey" / "survey.profile.yaml", profile, fs::copy_options::overwrite_existing);
  ASSERT_EQ(text_of(profile).find("\nba:"), std::string::npos) << "the generated profile has no ba section";
  std::ofstream(profile, std::ios::app) << "\nba:\n  output_multimapba_pcd_pose: true\n";
  const std::vector<std::string> args = {slam(), "--recording", (dir_ / "survey" / "survey.qlxslam").string(),
                                         "--model", "K7", "--profile", profile.string(),
                                         "--out", (dir_ / "export-jobs").string()};
  const Outcome removed = run(args);
  ASSERT_EQ(removed.exit_code, 0) << removed.output;
  const fs::path first = value_of(removed.output, "job folder");
  EXPECT_FALSE(fs::exists(first / "temp" / "pcd"));
  EXPECT_TRUE(fs::is_regular_file(first / "temp" / "pose.json"));
  EXPECT_TRUE(fs::is_regular_file(value_of(removed.output, "container")));
  EXPECT_NE(value_of(removed.output, "job folder size").find(" before removing temp/pcd, "), std::string::npos)
      << removed.output;

  std::vector<std::string> keep = args;
  keep.push_back("--keep-temp");
  const Outcome kept = run(keep);
  ASSERT_EQ(kept.exit_code, 0) << kept.output;
  const fs::path second = value_of(kept.output, "job folder");
  ASSERT_TRUE(fs::is_directory(second / "temp" / "pcd"));
  EXPECT_GT(std::distance(fs::directory_iterator(second / "temp" / "pcd"), fs::directory_iterator()), 60);
  EXPECT_NE(value_of(kept.output, "job folder size").find("(temp/pcd kept)"), std::string::npos) << kept.output;
}

TEST_F(QlxSlamRun, BadInputGivesAMessageAndNoJobFolder) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  } cases[] = {
      {{(dir_ / "nothing").string()}, 2, "no survey folder or task file"},
      {{(dir_ / "survey").string(), "--model", "M2"}, 2, "is an K7 job, not M2"},
      {{"--recording", (dir_ / "survey" / "survey.qlxslam").string(), "--model", "M2", "--profile",
        (dir_ / "survey" / "survey.profile.yaml").string()},
       2,
       "records a .qlslam file"},
      {{"--recording", (dir_ / "absent.qlxslam").string(), "--model", "K7", "--profile",
        (dir_ / "survey" / "survey.profile.yaml").string()},
       2,
       "is missing"},
      // A bad command line: 64, the reason and the usage.
      {{"--model", "X9"}, 64, "unknown model"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {slam()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--out", (dir_ / "bad-jobs").string()});
    const Outcome o = run(args);
    EXPECT_EQ(o.exit_code, c.exit_code) << o.output;
    EXPECT_EQ(o.standard_output, "") << "errors go to standard error";
    EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
  }
  EXPECT_FALSE(fs::exists(dir_ / "bad-jobs"));
}

// A recording that passes the input check but cannot be read: the job ends
// as failed, keeps nothing, and the driver's line on standard error names
// the file and the problem (the run's own line only asks for data of the
// model).
TEST_F(QlxSlamRun, BrokenRecordingsEndAsFailedWithTheFileAndTheProblem) {
  const fs::path m4 = dir_ / "m4" / "survey.qlxslam";
  const fs::path k7 = dir_ / "survey" / "survey.qlxslam";
  const std::uintmax_t m4_size = fs::file_size(m4);
  const std::uintmax_t k7_size = fs::file_size(k7);
  const struct {
    const char* label;
    fs::path whole;
    const char* model;
    std::uintmax_t keep;  // bytes of the recording kept
    std::string problem;
    bool reader_line;  // the M4 reader also logs "<file> open fail: <problem>"
  } cases[] = {
      {"M4 recording cut to half", m4, "M4", m4_size / 2,
       "cut short: the file holds " + std::to_string(m4_size / 2) + " of the " + std::to_string(m4_size) +
           " bytes its header gives",
       true},
      {"M4 recording cut inside its header", m4, "M4", 40, "cut short: the file ends inside its header (40 bytes)",
       true},
      {"K7 recording cut to half", k7, "K7", k7_size / 2,
       "cut short: the file holds " + std::to_string(k7_size / 2) + " of the " + std::to_string(k7_size) +
           " bytes its parts need",
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path cut = dir_ / ("cut" + std::to_string(++n)) / "survey.qlxslam";
    fs::create_directories(cut.parent_path());
    fs::copy_file(c.whole, cut, fs::copy_options::overwrite_existing);
    fs::resize_file(cut, c.keep);
    const Outcome o = run({slam(), "--recording", cut.string(), "--model", c.model, "--profile",
                           (c.whole.parent_path() / "survey.profile.yaml").string(), "--out",
                           (dir_ / "broken-jobs").string()});
    EXPECT_EQ(o.exit_code, 1) << o.output;
    EXPECT_EQ(value_of(o.output, "end"), "failed") << o.output;
    // The driver's line from the job's log, and the M4 reader's own line.
    EXPECT_EQ(value_of(o.output, "qlx_slam"), std::string("the job ended as \"failed\": the ") + c.model +
                                                  " recording " + cut.string() + " cannot be read: " + c.problem)
        << o.output;
    if (c.reader_line)
      EXPECT_NE(o.output.find("] " + cut.string() + " open fail: " + c.problem + "\n"), std::string::npos) << o.output;
    EXPECT_TRUE(fs::is_regular_file(value_of(o.output, "readable log"))) << o.output;
    const fs::path folder = value_of(o.output, "job folder");
    ASSERT_FALSE(folder.empty()) << o.output;
    EXPECT_TRUE(fs::is_empty(folder / "result"));
    EXPECT_TRUE(fs::is_empty(folder / "temp"));
  }
}

// A job whose files cannot be written whole (the driver's files limited in
// size, as a disk that fills up) ends as failed, names the file and the
// system's reason, and keeps nothing: not the recording's parts taken for a
// damaged recording, not a container without its map.
TEST_F(QlxSlamRun, FilesThatCannotBeWrittenEndTheJobAsFailedAndKeepNothing) {
  const struct {
    const char* label;
    rlim_t limit;
    std::string file;  // relative to the job folder
    const char* what;
  } cases[] = {
      // The recording's LiDAR part (about 35 MB) is unpacked first.
      {"recording parts", 8u << 20, "temp", "could not be unpacked into the temp folder: "},
      // The parts fit; the map LAS (about 77 MB) does not.
      {"map LAS", 50u << 20, "result/survey.las", "the map LAS "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome o =
        ql_test::runDriver({slam(), (dir_ / "survey").string(), "--out", (dir_ / "full-jobs").string()}, {}, c.limit);
    EXPECT_EQ(o.exit_code, 1) << o.output;
    EXPECT_EQ(value_of(o.output, "end"), "failed") << o.output;
    const fs::path folder = value_of(o.output, "job folder");
    ASSERT_FALSE(folder.empty()) << o.output;
    const std::string why = value_of(o.output, "qlx_slam");
    EXPECT_NE(why.find(std::string(c.what) + (folder / c.file).string()), std::string::npos) << o.output;
    EXPECT_NE(why.find("File too large"), std::string::npos) << o.output;
    EXPECT_TRUE(fs::is_empty(folder / "result"));
    EXPECT_TRUE(fs::is_empty(folder / "temp"));
  }
}

}  // namespace
