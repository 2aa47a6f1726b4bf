// Georeferencing a result from a shell: the driver plays the host around the
// RTK registration dialog's exported entry. The LAS map becomes a point
// cloud carrying its container, the cloud the project's selection; the
// dialog, filled by its widgets' names, registers a copy into the target
// coordinate system (offline through PROJ or through the conversion
// service), and the copy is written as "<name>.registration.las" and
// "<name>.registration.qldata", each under a temporary name first.
#pragma once

#include <Eigen/Core>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ql::georef_cli {

// Exit codes: 0 registered; then by the registration's result.
inline constexpr int kSuccessExit = 0;
inline constexpr int kConversionExit = 3;  // -1 the coordinate conversion failed
inline constexpr int kFailedExit = 4;      // -2 unusable data or a failed step (and refused inputs)
inline constexpr int kRegisteredExit = 5;  // -3 registered before
inline constexpr int kNoLeverExit = 6;     // -4 no RTK lever arm
inline constexpr int kOtherExit = 7;       // any other result
inline constexpr int kUsageExit = 64;

struct Options {
  std::string folder;                                      // a results folder, or
  std::optional<std::pair<std::string, std::string>> set;  // --set <container> <las>
  std::string target;                                      // --target <name>
  bool offline = false;                                    // --offline
  std::string service;                                     // --service <base url>
  std::string param;                                       // --param <json file> (with --service)
  std::string coordinate_file;                             // --coordinate-file <file>
  std::optional<Eigen::Vector3d> lever;                    // --lever x,y,z (metres, each within 1 m)
  std::string out;                                         // --out; empty: beside the input
  std::string truth;                                       // --truth <pose text>
  bool verbose = false;
};

// Parses the arguments after the program name; false with a message on bad
// use.
bool parseArguments(const std::vector<std::string>& args, Options& options, std::string& error);
std::string usage();

// The exit code of a registration result.
int exitCodeOf(int result);
// The dialog's message of a result ("" for 1 and codes without one).
std::string resultMessage(int result);

// --out, else the results folder, else the container's folder.
std::filesystem::path outputFolder(const Options& options);

// Runs the registration in the process's QApplication; the driver's own
// lines go to `out`, the task's log lines to "<out>/qlx_georef.log" (and
// standard error with --verbose). Returns the exit code.
int georeference(const Options& options, std::ostream& out);

}  // namespace ql::georef_cli
