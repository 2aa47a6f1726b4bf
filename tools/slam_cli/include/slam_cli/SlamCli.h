// The SLAM job from a shell: what the host program does around
// startNewSlamMapping. A job runs on a generated survey (its folder or its
// task file) or on a recording with a model and a profile. The job reads and
// then deletes the profile it is given, so every job gets a folder of its own
// with a copy of the profile, a task file naming that copy, and its result and
// temp folders; the survey itself is left as it was.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ql::slam_cli {

enum class Model { M2,
                   M4,
                   K7 };

// "M2", "M4" or "K7" (case-insensitive); nothing for any other text.
std::optional<Model> parseModel(const std::string& text);
const char* modelName(Model model);
// The task file's product_type of a model: 1 for M2, 3 for M4, 0 for K7.
int productType(Model model);
std::optional<Model> modelOfProductType(int product_type);

struct Options {
  std::string input;      // a survey folder or a task file
  std::string recording;  // or a recording ...
  std::optional<Model> model;
  std::string profile;  // ... with its profile
  std::string name;     // project name; the recording's or survey's by default
  std::string out;      // folder that receives the job folders
  bool cancel_on_interrupt = false;
  bool keep_temp = false;  // keep the frame clouds of temp/pcd after a finished job
  bool verbose = false;    // the job's log lines on standard error as well
  bool help = false;
};

// Parses the arguments after the program name; false with a message on bad use.
bool parseArguments(const std::vector<std::string>& args, Options& options, std::string& error);
std::string usage();

// What one job runs on.
struct JobSource {
  std::filesystem::path recording;
  std::filesystem::path profile;
  Model model = Model::M2;
  std::string name;
  std::filesystem::path default_out;  // where job folders go without --out
};

// Checks the input and finds the recording, profile, model and name: a survey
// folder holds exactly one "<name>.task.yaml"; a task file names them. A
// missing or unreadable file, a task without its keys, a model that does not
// match the task's product_type or the recording's kind fail with a message.
bool resolveSource(const Options& options, JobSource& source, std::string& error);

// The job's own folder and files.
struct JobFolder {
  std::filesystem::path dir;
  std::filesystem::path profile;  // the copy the job reads (and deletes)
  std::filesystem::path task;
  std::filesystem::path result;  // project_savePath
  std::filesystem::path temp;    // project_tempPath
};

// Creates "<out>/<name>-<n>" with the first free n from 1, copies the profile
// into it and writes the task file with product_type written out. Nothing is
// left behind on failure.
bool prepareJobFolder(const JobSource& source, const std::filesystem::path& out, JobFolder& job, std::string& error);

// The files a finished job leaves.
struct JobOutputs {
  std::filesystem::path map_las;         // result/<name>.las
  std::filesystem::path qldata;          // result/<name>.qldata
  std::filesystem::path trajectory_las;  // temp/<name>.trajectory.las
  std::filesystem::path trajectory_txt;  // temp/<name>.trajectory.txt
  std::filesystem::path loop_pairs;      // temp/<name>.loop_closure_pair.txt
};
JobOutputs jobOutputs(const JobFolder& job, const std::string& name);

// Removes what a job that did not finish wrote into its result and temp
// folders; the folders themselves and the task stay for inspection.
void removePartialResults(const JobFolder& job);

// Removes the frame clouds a finished job leaves in temp/pcd (the frame
// export for multi-map adjustment); the result folder, the container and the
// trajectories do not need them. Returns false with a message when the
// folder could not be removed.
bool removeFrameClouds(const JobFolder& job, std::string& error);

// The driver's log file in the job folder: the job's log and what the
// libraries print while it runs.
std::filesystem::path driverLog(const JobFolder& job);

// The end words of a job; "finish" is the only success.
bool isEndWord(const std::string& text);

// The jobs' logs are scrambled in place when a job ends; the drivers write
// a readable copy beside each, under this name.
std::filesystem::path plainLogPath(const std::filesystem::path& scrambled_log);
// Writes the readable copy of a scrambled log; false with a message when the
// log cannot be read or the copy cannot be written.
bool writePlainLog(const std::filesystem::path& scrambled_log, const std::filesystem::path& plain,
                   std::string& error);
// Why a job failed, from its readable log: the text of the first lines logged
// at error level one after the other (the first fault and its details; later
// lines are often its consequences), without time, logger and level, joined
// by "; ". Empty when no line is at that level.
std::string failureReason(const std::string& log_text);

}  // namespace ql::slam_cli
