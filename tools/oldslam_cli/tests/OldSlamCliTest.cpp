// The legacy job's command line, its input checks and its job folder, on
// small hand-written projects: the arguments (one table), survey and project
// folders, bad input without a job folder, two jobs on one survey that stays
// as it was, and a job folder with a non-ASCII name.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "oldslam_cli/OldSlamCli.h"

namespace oldslamcli_test {

namespace fs = std::filesystem;
using namespace ql::oldslam_cli;

// Gives a test its own folder under the system's temporary directory and removes it again at scope
// end. The process id keeps parallel test processes apart and the static counter keeps several
// instances in one process apart.
struct Scratch {
  Scratch() {
    static int counter = 0;
    path = fs::temp_directory_path() / ("ql_oldslam_cli_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // A process id can come round again, so a folder left behind by an earlier process is cleared
    // before use.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

void write(const fs::path& p, const std::string& text) {
  // Creating the parents first lets a caller name a file in a folder that does not exist yet. An
  // existing file is truncated, which is how the bad-input table replaces a good task file.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read(const fs::path& p) {
  // A file that cannot be opened gives an empty string, so a comparison with the expected content
  // fails in the test instead of throwing here.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A legacy project as the survey generator writes it, in `project`; keys
// listed in `drop` are left out of its task file.
void writeProject(const fs::path& project, const std::vector<std::string>& drop = {}) {
  const std::string p = project.u8string() + "/";
  // The values are YAML text, not plain strings: names and paths carry their own quotes, numbers
  // and flags do not. The folder values end in a slash, and the job's rewritten task is checked
  // for the same form.
  std::map<std::string, std::string> keys = {
      {"project_name", "\"survey\""},
      {"project_savePath", "\"" + p + "result/\""},
      {"qlslam_filename", "\"survey\""},
      {"project_tempPath", "\"" + p + "temp/\""},
      {"slam_mode", "2"},
      {"qlslamfilepath", "\"" + p + "\""},
      {"correctionfilepath", "\"" + p + "temp/correction.csv\""},
      {"gpsEnableFlag", "true"},
      {"ControlEnableFlag", "true"},
      {"ControlFilePath", "\"" + p + "control_points.txt\""},
  };
  std::string task;
  for (const auto& [k, v] : keys)
    if (std::find(drop.begin(), drop.end(), k) == drop.end()) task += k + ": " + v + "\n";
  write(project / "mapconfig.yaml", task);
  write(project / "qlslam.yaml", "loopClosureEnableFlag: true\n");
  write(project / "control_points.txt", "1 0 0 0\n");
  // The recording sits in the temp folder under the task's qlslam_filename plus ".qlslam";
  // renaming one without the other makes the project unusable.
  write(project / "temp" / "survey.qlslam", "recording bytes");
}

// Every file below the folder with its content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Keys are paths relative to the folder. Directories are not recorded, so an added empty folder
  // would go unnoticed by a comparison.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).u8string()] = read(e.path());
  return files;
}

TEST(OldSlamCli, Arguments) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::function<void(const Options&)> check;
  };
  // The rejected rows cover, in order: no input, two inputs, a switch value that is neither on nor
  // off, an option without its value, a name holding a path separator, and an unknown option.
  const std::vector<Case> cases = {
      {{"s"}, true, [](const Options& o) {
         EXPECT_EQ(o.input, "s");
         // On an optional this checks that no value is present, so a switch that was not given
         // stays distinct from one set to off. The next row needs an optional that holds false.
         EXPECT_FALSE(o.gnss);
         EXPECT_FALSE(o.control);
         EXPECT_FALSE(o.queue_mode);
         EXPECT_FALSE(o.verbose);
       }},
      {{"s", "--out", "o", "--name", "n", "--gnss", "off", "--control", "on", "--queue-mode", "--verbose"}, true, [](const Options& o) {
         EXPECT_EQ(o.out, "o");
         EXPECT_EQ(o.name, "n");
         EXPECT_EQ(o.gnss, std::optional<bool>(false));
         EXPECT_EQ(o.control, std::optional<bool>(true));
         EXPECT_TRUE(o.queue_mode);
         EXPECT_TRUE(o.verbose);
       }},
      {{}, false, {}},
      {{"s", "t"}, false, {}},
      {{"s", "--gnss", "maybe"}, false, {}},
      {{"s", "--control"}, false, {}},
      {{"s", "--name", "a/b"}, false, {}},
      {{"s", "--bogus"}, false, {}},
  };
  for (const Case& c : cases) {
    // Fresh options for each row, so that nothing parsed for one row can satisfy the checks of the
    // next.
    Options o;
    std::string error;
    EXPECT_EQ(parseArguments(c.args, o, error), c.ok) << ::testing::PrintToString(c.args);
    // The rejected rows carry an empty function, and calling that would throw
    // std::bad_function_call.
    if (c.ok && c.check) c.check(o);
    if (!c.ok) EXPECT_FALSE(error.empty());
  }
}

TEST(OldSlamCli, BadInputFailsWithAMessageAndNoJobFolder) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& survey)> edit;
    const char* message;
  };
  // Each row breaks one thing in an otherwise good project, so the message can be tied to that
  // fault. The two damaged task files differ: "a: [b" is an unclosed list and does not parse,
  // while "just text" parses as a single scalar and has no keys.
  const std::vector<Case> cases = {
      {"no project", [](const fs::path& s) { fs::remove_all(s / "legacy"); }, "no legacy project"},
      {"unreadable task file", [](const fs::path& s) { write(s / "legacy" / "mapconfig.yaml", "a: [b\n"); },
       "cannot read the task file"},
      {"task file without keys", [](const fs::path& s) { write(s / "legacy" / "mapconfig.yaml", "just text\n"); },
       "holds no keys"},
      {"task file without its recording name",
       [](const fs::path& s) { writeProject(s / "legacy", {"qlslam_filename"}); }, "lacks qlslam_filename"},
      {"missing recording", [](const fs::path& s) { fs::remove(s / "legacy" / "temp" / "survey.qlslam"); },
       "no recording"},
      {"missing tuning file", [](const fs::path& s) { fs::remove(s / "legacy" / "qlslam.yaml"); }, "no tuning file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    const fs::path survey = dir.path / "survey";
    writeProject(survey / "legacy");
    c.edit(survey);
    Options o;
    o.input = survey.u8string();
    JobSource source;
    std::string error;
    EXPECT_FALSE(resolveSource(o, source, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // Resolving the source must not create anything in the survey, even when it gets as far as
    // reading the task file.
    EXPECT_FALSE(fs::exists(survey / "jobs"));
  }
}

TEST(OldSlamCli, SurveyAndProjectFoldersGiveJobFoldersAndLeaveTheSurvey) {
  Scratch dir;
  const fs::path survey = dir.path / "survey";
  writeProject(survey / "legacy");
  const auto before = snapshot(survey);

  struct Case {
    const char* name;
    fs::path input;
    std::vector<std::string> extra;
    fs::path jobs;
    std::string jobName;
  };
  // The order of the rows matters because they share one survey. The first leaves survey-1 behind,
  // so the second gets survey-2; the third writes to another output folder and the fourth uses
  // another name, so both start at 1 again.
  const std::vector<Case> cases = {
      {"survey folder", survey, {}, survey / "jobs", "survey-1"},
      {"survey folder again", survey, {"--gnss", "off", "--control", "off"}, survey / "jobs", "survey-2"},
      {"project folder, own output", survey / "legacy", {"--out", (dir.path / "out").u8string()}, dir.path / "out", "survey-1"},
      {"non-ASCII name", survey, {"--name", "工程 A"}, survey / "jobs", "工程 A-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {c.input.u8string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Options o;
    std::string error;
    ASSERT_TRUE(parseArguments(args, o, error)) << error;
    JobSource source;
    ASSERT_TRUE(resolveSource(o, source, error)) << error;
    EXPECT_EQ(source.project, survey / "legacy");
    // An empty --out means the default that resolveSource has filled in, which has to be the
    // survey's own jobs folder.
    const fs::path out = o.out.empty() ? source.default_out : fs::absolute(fs::u8path(o.out));
    EXPECT_EQ(out, c.jobs);
    JobFolder job;
    ASSERT_TRUE(prepareJobFolder(source, o, out, job, error)) << error;
    EXPECT_EQ(job.dir, c.jobs / fs::u8path(c.jobName));
    EXPECT_TRUE(fs::is_directory(job.result));
    EXPECT_TRUE(fs::is_directory(job.temp));
    EXPECT_EQ(read(job.tuning), "loopClosureEnableFlag: true\n");
    EXPECT_EQ(read(job.recording), "recording bytes");
    EXPECT_TRUE(job.recordingLinked);
    // The recording is hard-linked, not copied. The count is the original, this job's link and one
    // link for each earlier row, whose job folders still exist: 2 for the first row and 5 for the
    // fourth. The pointer difference is the row's index.
    EXPECT_EQ(fs::hard_link_count(job.recording), 1u + 1u + static_cast<unsigned>(&c - &cases[0]));
    EXPECT_FALSE(fs::exists(job.dir / "mapconfig.yaml.part"));

    const YAML::Node task = YAML::LoadFile(job.task.u8string());
    const std::string name = o.name.empty() ? "survey" : o.name;
    EXPECT_EQ(task["project_name"].as<std::string>(), name);
    EXPECT_EQ(task["qlslam_filename"].as<std::string>(), name);
    EXPECT_EQ(job.recording.filename().u8string(), name + ".qlslam");
    EXPECT_EQ(task["project_savePath"].as<std::string>(), job.result.u8string() + "/");
    EXPECT_EQ(task["project_tempPath"].as<std::string>(), job.temp.u8string() + "/");
    EXPECT_EQ(task["qlslamfilepath"].as<std::string>(), job.dir.u8string() + "/");
    // The control points are still read from the project, whereas the correction file below moves
    // to the job's temp folder.
    EXPECT_EQ(task["ControlFilePath"].as<std::string>(), (survey / "legacy" / "control_points.txt").u8string());
    EXPECT_EQ(task["correctionfilepath"].as<std::string>(), (job.temp / "correction.csv").u8string());
    EXPECT_EQ(task["slam_mode"].as<int>(), 2);
    // Just the second row has four extra arguments, the two switches with their values. The other
    // rows give no switch, so the project's own true values must come through.
    const bool off = c.extra.size() == 4;
    EXPECT_EQ(task["gpsEnableFlag"].as<bool>(), !off);
    EXPECT_EQ(task["ControlEnableFlag"].as<bool>(), !off);

    const JobOutputs outputs = jobOutputs(job, name);
    EXPECT_EQ(outputs.map_las, job.result / fs::u8path(name + ".las"));
    EXPECT_EQ(outputs.qldata, job.result / fs::u8path(name + ".info.qldata"));
    // Two of the outputs are faked as half-written files. The removal must take them away and
    // leave the job's task file in place.
    write(outputs.map_las, "half");
    write(outputs.marks, "half");
    removePartialResults(job, name);
    EXPECT_FALSE(fs::exists(outputs.map_las));
    EXPECT_FALSE(fs::exists(outputs.marks));
    EXPECT_TRUE(fs::exists(job.task));
  }
  auto after = snapshot(survey);
  // Drops the entries below jobs/, the one place in the survey where jobs may write. erase returns
  // the following iterator, so the loop advances by itself just when it keeps an entry.
  for (auto it = after.begin(); it != after.end();)
    it = it->first.rfind("jobs/", 0) == 0 ? after.erase(it) : std::next(it);
  // Compares names and contents. As the job's recording shares its data with the original, a write
  // through the link would show up here too.
  EXPECT_EQ(after, before);
}

}  // namespace oldslamcli_test
