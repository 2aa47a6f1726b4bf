// The legacy SLAM job from a shell: what the host program does around
// startOldSlamMapping. A job runs on a legacy project folder (its
// mapconfig.yaml, the tuning file it names and the recording in its temporary
// folder) or on a generated survey folder that holds one in "legacy/". Every
// job gets a folder of its own with its task file, a copy of the tuning file,
// the recording linked into its temporary folder and its result folder; the
// project itself is left as it was.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ql::oldslam_cli {

struct Options {
  std::string input;            // a survey folder or a legacy project folder
  std::string out;              // folder that receives the job folders
  std::string name;             // the job's project name; the task's by default
  std::optional<bool> gnss;     // gpsEnableFlag of the job's task; the project's by default
  std::optional<bool> control;  // ControlEnableFlag of the job's task; the project's by default
  bool queue_mode = false;      // an interrupt stops without saving
  bool verbose = false;         // the run's log lines on standard error as well
};

// Parses the arguments after the program name; false with a message on bad use.
bool parseArguments(const std::vector<std::string>& args, Options& options, std::string& error);
std::string usage();

// What one job runs on.
struct JobSource {
  std::filesystem::path project;      // the legacy project folder
  std::filesystem::path task;         // its mapconfig.yaml
  std::filesystem::path tuning;       // qlslamfilepath + "qlslam.yaml"
  std::filesystem::path recording;    // project_tempPath + qlslam_filename + ".qlslam"
  std::filesystem::path control;      // ControlFilePath (may be empty)
  std::string tempFolder;             // project_tempPath as the task gives it
  std::string name;                   // the job's project name
  std::filesystem::path default_out;  // where job folders go without --out
};

// Finds the project (the folder itself or its "legacy/" subfolder), reads its
// task file and checks the recording and the tuning file. A missing project,
// an unreadable or incomplete task file, a missing recording or tuning file
// fail with a message.
bool resolveSource(const Options& options, JobSource& source, std::string& error);

// The job's own folder and files.
struct JobFolder {
  std::filesystem::path dir;        // holds mapconfig.yaml and qlslam.yaml
  std::filesystem::path task;       // dir/mapconfig.yaml
  std::filesystem::path tuning;     // dir/qlslam.yaml
  std::filesystem::path result;     // project_savePath
  std::filesystem::path temp;       // project_tempPath
  std::filesystem::path recording;  // temp/<name>.qlslam
  bool recordingLinked = false;     // a hard link, else a copy
};

// Creates "<out>/<name>-<n>" with the first free n from 1 (atomically: an
// existing folder is never shared), copies the tuning file, links (or copies)
// the recording and writes the task file: the project's keys with the job's
// folders, name, tuning folder, control file and the --gnss / --control
// flags. Nothing is left behind on failure.
bool prepareJobFolder(const JobSource& source, const Options& options, const std::filesystem::path& out,
                      JobFolder& job, std::string& error);

// The files a finished job leaves.
struct JobOutputs {
  std::filesystem::path map_las;         // result/<name>.las
  std::filesystem::path trajectory_las;  // result/<name>.trajectory.las
  std::filesystem::path marks;           // result/<name>.MARK.txt
  std::filesystem::path qldata;          // result/<name>.info.qldata
};
JobOutputs jobOutputs(const JobFolder& job, const std::string& name);

// Removes the outputs of a job that did not succeed, so no half result stays
// under a final name; the folders, the task and the log stay for inspection.
void removePartialResults(const JobFolder& job, const std::string& name);

// The run's log in the job folder.
std::filesystem::path driverLog(const JobFolder& job);

}  // namespace ql::oldslam_cli
