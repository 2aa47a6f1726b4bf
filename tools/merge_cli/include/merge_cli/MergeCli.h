// The map merge from a shell: what the host program does around the merge
// library's path entry. A run takes data sets (a container and its LAS map
// each, or folders of generated results), a method and an output folder;
// every data set gets a fresh, empty work folder, because a container is
// decoded only into an empty folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "VKCoreLib/GenericProgressCallback.h"
#include "driver_support/ProgressDisplay.h"
#include "slam_cli/SlamCli.h"

namespace ql::merge_cli {

struct DataSetInput {
  std::filesystem::path container;
  std::filesystem::path las;
};

struct Options {
  int method = -1;                   // 1 chains by breakpoints, 0 merges independent maps
  std::vector<DataSetInput> sets;    // --set <container> <las>, in the given order
  std::vector<std::string> folders;  // folders of generated results
  std::string out;                   // output folder
  std::string tuning;                // --tuning <folder>: a replay instead of a run
  bool keep_work = false;
  bool verbose = false;  // what the merge prints on standard error as well
  bool help = false;
};

// Parses the arguments after the program name; false with a message on bad
// use. A run needs --method, --out and at least one data set; --tuning takes
// none of them.
bool parseArguments(const std::vector<std::string>& args, Options& options, std::string& error);
std::string usage();

// The data sets of a run: the --set pairs first, then those of each folder.
// A folder contributes every "<name>.qldata" with a "<name>.las" beside it,
// in the folder itself and in its direct subfolders, ordered by folder and
// file name with numbers compared by value ("set2" before "set10"). A folder
// that is missing or holds no data set fails with a message. The --set paths
// are taken as given: the run itself reports a file it cannot read.
bool collectInputs(const Options& options, std::vector<DataSetInput>& sets, std::string& error);

// "<out>/merge-work-<n>" with the first free n from 1 and one empty
// subfolder "set<i>" per data set. Nothing is left behind on failure.
struct WorkFolders {
  std::filesystem::path root;
  std::vector<std::filesystem::path> sets;
};
bool prepareWorkFolders(const std::filesystem::path& out, std::size_t count, WorkFolders& work, std::string& error);

// What a run result means, in the user's words.
std::string resultMeaning(int result);

// The driver's log of a run: what the merge library prints while it runs.
inline std::filesystem::path consoleLog(const std::filesystem::path& folder) {
  return folder / "qlx_merge.console.log";
}

// The run's log is scrambled in place when the run ends: its readable copy
// and the reason line are made as for the SLAM job's log.
using ql::slam_cli::failureReason;
using ql::slam_cli::plainLogPath;
using ql::slam_cli::writePlainLog;

// Regular files in a folder whose names end in one of the suffixes, sorted.
std::vector<std::filesystem::path> filesEndingIn(const std::filesystem::path& folder,
                                                 const std::vector<std::string>& suffixes);

// The run's progress callback: percentages go to the progress bar, and the
// cancel query answers the flag that the interrupt handler sets.
class MergeProgress : public VKCoreLib::GenericProgressCallback {
 public:
  MergeProgress(ql::driver::ProgressDisplay& display, const std::atomic<bool>& cancel)
      : display_(display), cancel_(cancel) {}
  void update(float percent) override { display_.update(static_cast<int>(percent)); }
  bool isCancelRequested() override { return cancel_.load(); }

 private:
  ql::driver::ProgressDisplay& display_;
  const std::atomic<bool>& cancel_;
};

}  // namespace ql::merge_cli
