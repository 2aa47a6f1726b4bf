// qlx_classify: one classifier of the classification library run on a cloud
// file, with the driver in the host's place behind the project model
// (HostRuns), and the result written as a classified LAS copy.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ql::classify_cli {

// Exit codes of the drivers.
inline constexpr int kDoneExit = 0;
inline constexpr int kFailedExit = 1;
inline constexpr int kBadInputExit = 2;

struct ClassifyOptions {
  std::string cloud;
  std::string classifier;  // csf, ground, tree-ground, building, indoor, canupo
  std::string out;
  std::optional<double> resolution;  // m, the cloth resolution (cell of the ground filter)
  std::optional<double> threshold;   // m, the class threshold (height tolerance)
  std::optional<int> groundType;     // the cloth rigidness
  bool noTrees = false;
  double voxel = 0.1;                                  // m, building octree cell
  std::vector<int> labels = {12, 13, 14};              // indoor labels that may be written
  std::pair<double, double> normalize = {100.0, 0.2};  // m: search radius, terrain cell
  bool refine = false;
  std::string log;  // what the library prints; dropped when empty
  bool verbose = false;
};

const std::vector<std::string>& classifierNames();
std::string classifyUsage();

// False with *error (one line) for a bad command line.
bool parseClassifyArguments(const std::vector<std::string>& args, ClassifyOptions& options, std::string& error);

// Runs the job: progress and the "key: value" summary on `out`, failures on
// `err`. Returns the exit code (0, 1 or 2).
int runClassify(const ClassifyOptions& options, std::ostream& out, bool terminal, std::ostream& err);

// Number parsing shared by the drivers: the whole text must be the number.
bool parseDouble(const std::string& text, double& value);
bool parseInt(const std::string& text, int& value);
// "a,b,c" into numbers; false when any is not one.
bool parseDoubleList(const std::string& text, std::vector<double>& values);

}  // namespace ql::classify_cli
