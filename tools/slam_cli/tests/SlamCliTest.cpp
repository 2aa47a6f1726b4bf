// The command-line job's input checks, job folders and progress output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "slam_cli/SlamCli.h"

namespace fs = std::filesystem;
using namespace ql::slam_cli;

namespace {

// Runs the job code against small real files in a temporary folder, with no recording processed:
// the recordings hold placeholder text or are never created. Arguments go through the parse helper
// into Options, resolveSource turns these into a JobSource, and prepareJobFolder turns that into a
// JobFolder that the clean-up and output functions work on. A test that needs files builds its own
// Scratch, and make_survey lays out a valid survey there that the test then uses or damages. The
// argument table, the model codes and the log parser are tested on plain values.
class Scratch {
 public:
  Scratch() {
    // The test info is null outside a running test, so a Scratch has to be built inside a test
    // body.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id and test name together keep tests apart when several processes run them at the
    // same time.
    dir_ = fs::temp_directory_path() /
           ("qlx_slam_cli_" + std::to_string(::getpid()) + "_" + info->name());
    // Process ids come round again, so an earlier run that was killed may have left this folder.
    // Leftover jobs would shift the numbers that the tests expect to start at 1.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Also runs when a failed ASSERT returns early from the test, so the folder goes in that case
  // too.
  ~Scratch() { fs::remove_all(dir_); }
  fs::path operator/(const std::string& leaf) const { return dir_ / leaf; }
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
};

// Replaces a file that already exists, which the bad-input test uses to damage a task step by
// step. The stream is a temporary, so the text is on file when the statement ends.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Gives the bytes unchanged; a missing file reads as an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A survey folder as the generator writes it: task, profile and recording.
fs::path make_survey(const Scratch& s, const std::string& model_ext, int product_type, bool with_type = true) {
  // The folder name is fixed, so a second call with the same Scratch writes over the first
  // survey's task and profile.
  const fs::path dir = s / "survey";
  write(dir / "rooms.profile.yaml", "common:\n  lidar_type: 1\n");
  write(dir / ("rooms" + model_ext), "recording");
  std::string task = "QLXOrvikK7ProfilePath: \"" + (dir / "rooms.profile.yaml").u8string() + "\"\n";
  // Leaving the key out is not the same as writing 0: 0 stands for the K7, a missing key for the
  // M2.
  if (with_type) task += "product_type: " + std::to_string(product_type) + "\n";
  // The save and temp paths are dummies. A job's own task must name the job's folders instead, so
  // these values would show up if they were copied through.
  task += "project_name: \"rooms\"\nproject_savePath: \"/x/\"\nproject_tempPath: \"/y/\"\n";
  task += "QLXOrvikK7QlSlamPath: \"" + (dir / ("rooms" + model_ext)).u8string() + "\"\n";
  write(dir / "rooms.task.yaml", task);
  return dir;
}

// Starts from fresh options and an empty message, so that a caller can reuse both without flags or
// errors of the previous parse showing through.
bool parse(const std::vector<std::string>& args, Options& o, std::string& error) {
  o = Options{};
  error.clear();
  return parseArguments(args, o, error);
}

TEST(SlamCli, ArgumentsAreCheckedBeforeAnythingRuns) {
  // error_part is a fragment of the expected message and is looked up for the refused cases only;
  // accepted ones leave it empty.
  const struct {
    std::vector<std::string> args;
    bool ok;
    const char* error_part;
  } cases[] = {
      {{"survey"}, true, ""},
      {{"survey", "--model", "k7", "--out", "o", "--cancel-on-interrupt"}, true, ""},
      {{"--recording", "r.qlslam", "--model", "M2", "--profile", "p.yaml"}, true, ""},
      {{}, false, "either"},
      {{"survey", "--recording", "r.qlslam", "--model", "M2", "--profile", "p"}, false, "either"},
      {{"--recording", "r.qlslam", "--profile", "p.yaml"}, false, "--model"},
      {{"--recording", "r.qlslam", "--model", "M2"}, false, "--profile"},
      {{"survey", "--model", "M3"}, false, "unknown model"},
      {{"survey", "--out"}, false, "needs a value"},
      {{"survey", "--frobnicate"}, false, "unknown option"},
      {{"a", "b"}, false, "more than one"},
      {{"survey", "--name", "../x"}, false, "path"},
      {{"survey", "--profile", "p.yaml"}, false, "--profile goes with --recording"},
  };
  for (const auto& c : cases) {
    // All cases share the same expectation lines, so the trace is what tells which arguments
    // failed.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Options o;
    std::string error;
    EXPECT_EQ(parse(c.args, o, error), c.ok) << error;
    if (!c.ok) EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
  // Help is accepted without a survey or recording, although an empty argument list is refused
  // above.
  Options o;
  std::string error;
  ASSERT_TRUE(parse({"--help"}, o, error));
  EXPECT_TRUE(o.help);
}

TEST(SlamCli, ModelsAndTheirProductTypes) {
  for (const auto& [model, code] : {std::make_pair(Model::M2, 1), std::make_pair(Model::M4, 3), std::make_pair(Model::K7, 0)}) {
    EXPECT_EQ(productType(model), code);
    // An empty optional compares unequal to a model, so an unknown code fails the expectation
    // instead of throwing.
    EXPECT_EQ(modelOfProductType(code), model);
    EXPECT_EQ(parseModel(modelName(model)), model);
  }
  // 2 lies between the valid codes 1 and 3, so a plain range check would wrongly accept it.
  EXPECT_FALSE(modelOfProductType(2).has_value());
  EXPECT_FALSE(parseModel("").has_value());
}

TEST(SlamCli, SurveyFolderOrTaskResolvesToItsRecordingProfileAndModel) {
  Scratch s;
  // Product type 3 goes with the M4, whose recordings end in .qlxslam.
  const fs::path survey = make_survey(s, ".qlxslam", 3);
  Options o;
  std::string error;
  ASSERT_TRUE(parse({survey.u8string()}, o, error));
  JobSource source;
  ASSERT_TRUE(resolveSource(o, source, error)) << error;
  EXPECT_EQ(source.model, Model::M4);
  EXPECT_EQ(source.name, "rooms");
  EXPECT_EQ(source.recording, survey / "rooms.qlxslam");
  EXPECT_EQ(source.profile, survey / "rooms.profile.yaml");
  EXPECT_EQ(source.default_out, survey / "jobs");
  // The task file itself works the same.
  ASSERT_TRUE(parse({(survey / "rooms.task.yaml").u8string(), "--name", "other"}, o, error));
  ASSERT_TRUE(resolveSource(o, source, error)) << error;
  // The --name option wins over the project_name in the task, which is still \"rooms\".
  EXPECT_EQ(source.name, "other");
}

TEST(SlamCli, BadInputIsNamed) {
  Scratch s;
  // The arguments must parse, so that the returned message comes from resolveSource. EXPECT is
  // used because ASSERT returns without a value, which a lambda returning a string does not allow.
  const auto resolve_error = [](const std::vector<std::string>& args) {
    Options o;
    std::string error;
    EXPECT_TRUE(parse(args, o, error)) << error;
    JobSource source;
    EXPECT_FALSE(resolveSource(o, source, error));
    return error;
  };
  // The steps below damage this one survey in turn, so their order matters: the model checks need
  // the recording that is removed after them.
  const fs::path survey = make_survey(s, ".qlslam", 1);
  // The wrong model for the task.
  EXPECT_NE(resolve_error({survey.u8string(), "--model", "K7"}).find("is an M2 job, not K7"), std::string::npos);
  // A recording of another kind than the model records.
  EXPECT_NE(resolve_error({"--recording", (survey / "rooms.qlslam").u8string(), "--model", "M4", "--profile",
                           (survey / "rooms.profile.yaml").u8string()})
                .find("records a .qlxslam file"),
            std::string::npos);
  // A missing recording.
  fs::remove(survey / "rooms.qlslam");
  EXPECT_NE(resolve_error({survey.u8string()}).find("is missing"), std::string::npos);
  // An unreadable task, a task without keys, an unknown product type.
  write(survey / "rooms.task.yaml", "a: [unclosed\n");
  EXPECT_NE(resolve_error({survey.u8string()}).find("not readable YAML"), std::string::npos);
  // Valid YAML again, but with the project name as its only key.
  write(survey / "rooms.task.yaml", "project_name: rooms\n");
  EXPECT_NE(resolve_error({survey.u8string()}).find("lacks"), std::string::npos);
  // Writes into the same folder as before and so restores the recording and the full task; the
  // product type 7 is then the only thing wrong.
  const fs::path other = make_survey(s, ".qlslam", 7);
  EXPECT_NE(resolve_error({other.u8string()}).find("names no supported model"), std::string::npos);
  // A folder without a task, a path that is nothing.
  fs::create_directories(s / "empty");
  EXPECT_NE(resolve_error({(s / "empty").u8string()}).find("holds no"), std::string::npos);
  EXPECT_NE(resolve_error({(s / "nothing").u8string()}).find("no survey folder or task file"), std::string::npos);
}

TEST(SlamCli, TaskWithoutProductTypeIsAnM2Job) {
  Scratch s;
  // The 0 is not written because with_type is false. Had it been, the job would be a K7, so the M2
  // below can only come from the missing key.
  const fs::path survey = make_survey(s, ".qlslam", 0, false);
  Options o;
  std::string error;
  ASSERT_TRUE(parse({survey.u8string()}, o, error));
  JobSource source;
  ASSERT_TRUE(resolveSource(o, source, error)) << error;
  EXPECT_EQ(source.model, Model::M2);
}

TEST(SlamCli, EveryJobGetsItsOwnFolderProfileCopyAndTask) {
  Scratch s;
  const fs::path survey = make_survey(s, ".qlxslam", 0);
  Options o;
  std::string error;
  ASSERT_TRUE(parse({survey.u8string()}, o, error));
  JobSource source;
  ASSERT_TRUE(resolveSource(o, source, error)) << error;
  JobFolder first, second;
  ASSERT_TRUE(prepareJobFolder(source, source.default_out, first, error)) << error;
  // Same source and same output folder as the first call: the taken number 1 must lead to rooms-2,
  // not to a shared folder.
  ASSERT_TRUE(prepareJobFolder(source, source.default_out, second, error)) << error;
  EXPECT_EQ(first.dir, survey / "jobs" / "rooms-1");
  EXPECT_EQ(second.dir, survey / "jobs" / "rooms-2");
  for (const JobFolder* job : {&first, &second}) {
    EXPECT_TRUE(fs::is_directory(job->result));
    EXPECT_TRUE(fs::is_directory(job->temp));
    // The copy must match byte for byte, not just hold the same YAML values.
    EXPECT_EQ(read(job->profile), read(survey / "rooms.profile.yaml"));
    const YAML::Node task = YAML::LoadFile(job->task.u8string());
    EXPECT_EQ(task["QLXOrvikK7ProfilePath"].as<std::string>(), job->profile.u8string());
    EXPECT_EQ(task["product_type"].as<int>(), 0);  // K7 written out
    EXPECT_EQ(task["project_name"].as<std::string>(), "rooms");
    // The folder paths carry no trailing slash, while the task entries must end in one, hence the
    // slash added here and for the temp path.
    EXPECT_EQ(task["project_savePath"].as<std::string>(), job->result.u8string() + "/");
    EXPECT_EQ(task["project_tempPath"].as<std::string>(), job->temp.u8string() + "/");
    // The recording is used where it lies; unlike the profile, it is not copied into the job
    // folder.
    EXPECT_EQ(task["QLXOrvikK7QlSlamPath"].as<std::string>(), (survey / "rooms.qlxslam").u8string());
    // No temporary file may stay beside the finished task.
    EXPECT_FALSE(fs::exists(job->dir / "task.yaml.part"));
  }
  // The job deletes its copy; the survey's profile stays.
  fs::remove(first.profile);
  EXPECT_TRUE(fs::exists(survey / "rooms.profile.yaml"));
  // None of these files exists at this point: the paths follow from the job folder and the name
  // alone.
  const JobOutputs out = jobOutputs(first, "rooms");
  EXPECT_EQ(out.map_las, first.result / "rooms.las");
  EXPECT_EQ(out.qldata, first.result / "rooms.qldata");
  EXPECT_EQ(out.trajectory_txt, first.temp / "rooms.trajectory.txt");
  EXPECT_EQ(out.trajectory_las, first.temp / "rooms.trajectory.las");
}

TEST(SlamCli, PathsWithQuotesAndNonAsciiSurviveTheTaskFile) {
  Scratch s;
  JobSource source;
  // The name holds a quote, a non-ASCII letter and a backslash. Unescaped in a double-quoted YAML
  // string, the quote would end the text early and the backslash would start an escape. The file
  // is never created, so preparing a job must not depend on it.
  source.recording = s / "r\"ü\\.qlslam";
  source.profile = s / "p.yaml";
  write(source.profile, "x: 1\n");
  source.model = Model::M2;
  source.name = "proj ü";
  JobFolder job;
  std::string error;
  ASSERT_TRUE(prepareJobFolder(source, s / "out", job, error)) << error;
  const YAML::Node task = YAML::LoadFile(job.task.u8string());
  EXPECT_EQ(task["QLXOrvikK7QlSlamPath"].as<std::string>(), source.recording.u8string());
  EXPECT_EQ(task["project_name"].as<std::string>(), "proj ü");
}

TEST(SlamCli, FailedPreparationLeavesNoFolderAndUnfinishedJobsKeepNoResults) {
  Scratch s;
  JobSource source;
  source.recording = s / "r.qlslam";
  source.profile = s / "absent.yaml";
  source.name = "p";
  JobFolder job;
  std::string error;
  EXPECT_FALSE(prepareJobFolder(source, s / "out", job, error));
  EXPECT_NE(error.find("cannot copy the profile"), std::string::npos);
  // The output folder itself stays, since is_empty throws on a missing path; just the job's folder
  // inside it must be gone.
  EXPECT_TRUE(fs::is_empty(s / "out"));

  write(s / "p.yaml", "x: 1\n");
  source.profile = s / "p.yaml";
  ASSERT_TRUE(prepareJobFolder(source, s / "out", job, error)) << error;
  write(job.result / "p.las", "half");
  // A file in a subfolder, so that the clean-up has to remove whole trees and not only plain
  // files.
  write(job.temp / "pcd" / "1.pcd", "half");
  removePartialResults(job);
  EXPECT_TRUE(fs::is_empty(job.result));
  EXPECT_TRUE(fs::is_empty(job.temp));
  // The result and temp folders stay but are emptied, and the task is kept.
  EXPECT_TRUE(fs::exists(job.task));
}

TEST(SlamCli, AFinishedJobLosesItsFrameCloudsOnly) {
  Scratch s;
  write(s / "p.yaml", "x: 1\n");
  JobSource source;
  source.recording = s / "r.qlslam";
  source.profile = s / "p.yaml";
  source.name = "p";
  JobFolder job;
  std::string error;
  ASSERT_TRUE(prepareJobFolder(source, s / "out", job, error)) << error;
  EXPECT_TRUE(removeFrameClouds(job, error)) << "no pcd folder: nothing to do";
  write(job.result / "p.las", "map");
  // These two lie in the same temp folder as the frame clouds and must outlive them.
  write(job.temp / "p.trajectory.txt", "poses");
  write(job.temp / "pose.json", "poses");
  write(job.temp / "pcd" / "1.pcd", "frame");
  write(job.temp / "pcd" / "2.pcd", "frame");
  ASSERT_TRUE(removeFrameClouds(job, error)) << error;
  EXPECT_FALSE(fs::exists(job.temp / "pcd"));
  for (const fs::path& kept : {job.result / "p.las", job.temp / "p.trajectory.txt", job.temp / "pose.json", job.task})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_EQ(driverLog(job), job.dir / "qlx_slam.log");

  Options o;
  ASSERT_TRUE(parse({"survey", "--keep-temp", "--verbose"}, o, error)) << error;
  EXPECT_TRUE(o.keep_temp);
  EXPECT_TRUE(o.verbose);
  // The same Options object had both flags set a moment ago; the parse helper's reset is what
  // makes this a check of the defaults.
  ASSERT_TRUE(parse({"survey"}, o, error)) << error;
  EXPECT_FALSE(o.keep_temp);
  EXPECT_FALSE(o.verbose);
}

// The reason line is the first failure of the log with its details: the
// error lines that follow it directly, not those of a later consequence.
TEST(SlamCli, FailureReasonIsTheFirstRunOfErrorLines) {
  const std::string info = "[2026-01-01 00:00:00.000] [QLSLAM] [info] ";
  const std::string error = "[2026-01-01 00:00:00.000] [QLSLAM] [error] ";
  // In the second case the carriage return is dropped and the info line ends the run, so \"later\"
  // is left out. In the third, two adjacent error lines are joined by \"; \". The last shows that
  // critical counts as an error, and the first that a log without errors gives an empty reason.
  const struct {
    std::string log;
    std::string reason;
  } cases[] = {
      {info + "initialize spdlog success\n" + info + "cancel\n", ""},
      {info + "a\n" + error + "f.las: cut short\r\n" + info + "b\n" + error + "later\n", "f.las: cut short"},
      {error + "load failed\n" + error + "each_data[0]: no status in x.qldata\n", "load failed; each_data[0]: no status in x.qldata"},
      {"[t] [QLSLAM] [critical] out of memory\n", "out of memory"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureReason(c.log), c.reason) << c.log;
}

}  // namespace
