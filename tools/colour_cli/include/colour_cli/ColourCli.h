// The colouring job from a shell: what the host program does around
// startPointCloudColoring. The host sets the project's time stamp (it names
// the project's decode folder, where the detection networks are unpacked),
// routes the job's debugger output and runs the job in its own working folder,
// whose share/algorithmConfiguration/coloringConfig.yaml holds the colouring
// parameters.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QString>

namespace ql::colour_cli {

// Exit code of a bad command line; the job's own codes are 0 to 6.
inline constexpr int kUsageExit = 64;
// The job's code for an unusable task file or parameters.
inline constexpr int kBadTaskExit = 6;

struct Options {
  std::string task;                  // the task file (UTF-8)
  std::optional<std::string> stamp;  // --project-stamp; the run time without it
  std::string params;                // --params: the parameter file to use
  bool verbose = false;              // the job's log on standard error as well
  bool keep_work = false;            // keep the decode folder of the project stamp
  bool help = false;
};

// Parses the arguments after the program name; false with a message on bad
// use. An empty stamp is accepted (the job then has no decode folder).
bool parseArguments(const std::vector<std::string>& args, Options& options, std::string& error);
std::string usage();

// The stamp a project opened at `time` gets: "yyyyMMddHHmmss".
QString projectStampAt(const QDateTime& time);

// Where the parameters come from: --params, else the working folder's
// share/algorithmConfiguration/coloringConfig.yaml, else the program's own
// share folder. Empty with a message when there is none.
std::filesystem::path chooseParameters(const Options& options, const std::filesystem::path& working,
                                       const std::filesystem::path& program_share, std::string& error);

// A task file that is missing or cannot be read, said as that; empty when it
// can be read.
std::string taskFileProblem(const std::filesystem::path& task);

// The driver's log file of a task: "<task stem>.qlx_colour.log" beside it.
std::filesystem::path driverLog(const std::filesystem::path& task);

// One line on the job's result code.
const char* resultText(int code);

}  // namespace ql::colour_cli
