// The colouring job from a shell: what the host program does around
// startPointCloudColoring. The host sets the project's time stamp (it names
// the project's decode folder, where the detection networks are unpacked),
// routes the job's debugger output and runs the job in its own working folder,
// whose share/algorithmConfiguration/coloringConfig.yaml holds the colouring
// parameters.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QString>

namespace ql::colour_cli {

// Exit code of a bad command line; the job's own codes are 0 to 6.
inline constexpr int kUsageExit = 64;

struct Options {
  std::string task;                  // the task file (UTF-8)
  std::optional<std::string> stamp;  // --project-stamp; the run time without it
  bool verbose = false;              // debugger output to standard error
  bool help = false;
};

// Parses the arguments after the program name; false with a message on bad
// use. An empty stamp is accepted (the job then has no decode folder).
bool parseArguments(const std::vector<std::string>& args, Options& options, std::string& error);
std::string usage();

// The stamp a project opened at `time` gets: "yyyyMMddHHmmss".
QString projectStampAt(const QDateTime& time);

// One line on the job's result code.
const char* resultText(int code);

}  // namespace ql::colour_cli
