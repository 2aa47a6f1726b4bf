// The trajectory alignment from a shell: what the registration does around
// the alignment library, without the coordinate conversion. Each data set (a
// container and its LAS map) is split into part files in a fresh work
// folder, checked as the registration checks it, aligned to its RTK rows
// (which must already be in the map frame), and written again: the LAS map,
// the container and the transform file, each under a temporary name that
// takes its final name only when the whole set is done.
#pragma once

#include <Eigen/Core>

#include <filesystem>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace ql::pathalign_cli {

// Exit codes.
inline constexpr int kSuccessExit = 0;
inline constexpr int kUnusableExit = 3;        // parts missing, clocks apart, too few fixes, unreadable input
inline constexpr int kAlreadyAlignedExit = 4;  // the container was aligned before
inline constexpr int kNoLeverExit = 5;         // no RTK antenna lever arm
inline constexpr int kAlignmentExit = 6;       // the alignment failed (or its status file is no YAML)
inline constexpr int kWriteExit = 7;           // an output could not be written
inline constexpr int kUsageExit = 64;

struct DataSet {
  std::filesystem::path container;
  std::filesystem::path las;
};

struct Options {
  std::string folder;                    // a results folder, or
  std::optional<DataSet> set;            // --set <container> <las>
  std::string out;                       // --out; empty: beside the input
  std::optional<Eigen::Vector3d> lever;  // --lever x,y,z (metres)
  std::string truth;                     // --truth <pose text>
  bool keep_work = false;
  bool help = false;
};

// Parses the arguments after the program name; false with a message on bad
// use. Exactly one input: a results folder or one --set.
bool parseArguments(const std::vector<std::string>& args, Options& options, std::string& error);
std::string usage();

// The data sets of a run: the --set pair, or every "<name>.qldata" with a
// "<name>.las" beside it in the results folder and its direct subfolders, as
// the merge driver reads a folder, leaving out the outputs of an earlier run
// there ("<name>.rtk.qldata" when the folder holds the data set "<name>").
// False with a message when there is none.
bool collectInputs(const Options& options, std::vector<DataSet>& sets, std::string& error);

// The output folder: --out, else the results folder, else the container's
// folder.
std::filesystem::path outputFolder(const Options& options);

// What a data set's run gave.
struct SetResult {
  int code = kSuccessExit;
  std::string message;  // why it failed
  std::string name;     // the container's stem
  // Outputs under their final names (set once complete).
  std::filesystem::path las, container, transform;
  // Read back from the outputs.
  Eigen::Matrix4d transform_matrix = Eigen::Matrix4d::Identity();
  Eigen::Vector3d slam_origin = Eigen::Vector3d::Zero();
  Eigen::Vector3d rtk_origin = Eigen::Vector3d::Zero();
  std::uint64_t points = 0;
  Eigen::Vector3d lever = Eigen::Vector3d::Zero();
  bool lever_from_status = false;
  // With a truth: the trajectory RMSE without any fit, input and output.
  std::optional<double> input_rmse_m, output_rmse_m;
  // Wall time of each phase (decode, alignment, las, container), seconds.
  std::vector<std::pair<std::string, double>> phase_seconds;
  std::filesystem::path work;  // kept with --keep-work
};

struct SetSettings {
  std::filesystem::path out;  // output folder (exists)
  std::optional<Eigen::Vector3d> lever;
  std::filesystem::path truth;  // empty: no truth figures
  bool keep_work = false;
};

// Aligns one data set. The alignment library prints one line per point on
// standard output: the caller sends descriptor 1 elsewhere for the call.
// `progress` gets the driver's own lines. Never throws.
SetResult alignDataSet(const DataSet& set, const SetSettings& settings, std::ostream& progress);

// The summary lines of a finished set ("<name>_<key>: <value>").
void printSummary(const SetResult& result, std::ostream& out);

// Yaw, pitch and roll (degrees) of a rotation R = Rz(yaw) Ry(pitch) Rx(roll).
Eigen::Vector3d yawPitchRollDeg(const Eigen::Matrix3d& rotation);

}  // namespace ql::pathalign_cli
