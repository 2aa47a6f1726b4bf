/*
 * Covers the steps around the colouring job that need no running job: arguments become an Options,
 * which chooseParameters then reads to pick the parameter file, while small helpers probe the task
 * file and name the log and the stamp. Failures come back as text and nothing here prints or
 * exits, so the caller picks the stream and the exit code. The functions share no state.
 */
#include "colour_cli/ColourCli.h"

#include <fstream>

namespace ql::colour_cli {

bool parseArguments(const std::vector<std::string>& args, Options& options, std::string& error) {
  // Clears what an earlier call left; a stamp still stored would make the first --project-stamp
  // look like a repeat.
  options = Options{};
  // Kept apart from options.task because an empty argument also counts as a task: "" followed by
  // t.yaml is refused as two task files.
  bool task_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      options.help = true;
    } else if (a == "--verbose") {
      options.verbose = true;
    } else if (a == "--keep-work") {
      options.keep_work = true;
    } else if (a == "--params") {
      // An empty value is refused here because chooseParameters reads empty params as "option not
      // given". A repeated --params is accepted and the last one wins.
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        error = "--params needs a file";
        return false;
      }
      options.params = args[++i];
    } else if (a == "--project-stamp") {
      if (i + 1 >= args.size()) {
        error = "--project-stamp needs a value";
        return false;
      }
      // Tests whether a stamp is present, not its text, so an empty stamp followed by a second one
      // is still a repeat.
      if (options.stamp) {
        error = "--project-stamp given twice";
        return false;
      }
      // The next argument is taken as it stands, even when it starts with a dash.
      options.stamp = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" has size 1 and falls through to be the task file's name.
      error = "unknown option " + a;
      return false;
    } else if (task_given) {
      error = "one task file only (" + options.task + ", " + a + ")";
      return false;
    } else {
      options.task = a;
      task_given = true;
    }
  }
  // --help lifts the need for a task file, but a bad option beside it still fails above.
  if (!options.help && options.task.empty()) {
    error = "no task file";
    return false;
  }
  return true;
}

std::string usage() {
  return "usage: qlx_colour TASK.yaml [--params FILE] [--project-stamp S] [--keep-work] [--verbose]\n"
         "  Colours the LAS cloud the task file names and writes the coloured cloud and\n"
         "  its container. The colouring parameters are read from\n"
         "  share/algorithmConfiguration/coloringConfig.yaml below the working folder or,\n"
         "  when it has none, below the program's folder (the build's or the installed one).\n"
         "  The job's log goes to <task name>.qlx_colour.log beside the task file.\n"
         "  --params FILE      the colouring parameters to use instead\n"
         "  --project-stamp S  the project's time stamp (default: the run time,\n"
         "                     yyyyMMddHHmmss); it names the decode folder below\n"
         "                     <temppath>/configdatadecodetemp, removed after the run;\n"
         "                     temppath is kept in config/config.ini of the product's\n"
         "                     data folder ($XDG_DATA_HOME/QLXOrvikModel), first set\n"
         "                     to $TMPDIR on a machine without drive letters\n"
         "  --keep-work        keep that decode folder\n"
         "  --verbose          the job's log on standard error as well\n"
         "  Exit code: the job's result (0 done; 1 video, or wide-angle conversion done;\n"
         "  2 calibration; 3 dynamic match; 4 write; 5 container or networks; 6 task,\n"
         "  parameters, cloud or folders); 64 for a bad command line.\n";
}

std::filesystem::path chooseParameters(const Options& options, const std::filesystem::path& working,
                                       const std::filesystem::path& program_share, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path relative = fs::path("algorithmConfiguration") / "coloringConfig.yaml";
  if (!options.params.empty()) {
    // A relative name is resolved against the process's current folder, not against `working`.
    const fs::path file = fs::absolute(fs::u8path(options.params), ec);
    if (fs::is_regular_file(file, ec)) return file;
    // A named file that is absent ends the search; falling back would colour with parameters the
    // user did not ask for.
    error = "the parameter file " + options.params + " is missing";
    return {};
  }
  for (const fs::path& share : {working / "share", program_share}) {
    // An empty share folder would leave just the relative path, which would be looked up in the
    // current folder.
    if (share.empty()) continue;
    if (fs::is_regular_file(share / relative, ec)) return share / relative;
  }
  error = "no colouring parameters: neither " + (working / "share" / relative).u8string() +
          (program_share.empty() ? std::string() : " nor " + (program_share / relative).u8string()) + " exists";
  return {};
}

std::string taskFileProblem(const std::filesystem::path& task) {
  std::error_code ec;
  const auto status = std::filesystem::status(task, ec);
  if (!std::filesystem::exists(status)) return "the task file " + task.u8string() + " is missing";
  if (!std::filesystem::is_regular_file(status)) return "the task file " + task.u8string() + " is not a file";
  std::ifstream in(task, std::ios::binary);
  char c;
  // Opening proves too little, so one byte is read. An empty file fails that read with end-of-file
  // set and passes; a read error without end-of-file is reported.
  if (!in || (!in.get(c) && !in.eof())) return "the task file " + task.u8string() + " cannot be read";
  return {};
}

std::filesystem::path driverLog(const std::filesystem::path& task) {
  // stem() drops the last extension only: "a.b.yaml" gives "a.b.qlx_colour.log". A bare file name
  // has an empty parent, so the log's path is relative too.
  return task.parent_path() / std::filesystem::u8path(task.stem().u8string() + ".qlx_colour.log");
}

// Letter case matters: MM is the month, mm the minute. Two times within one second give the same
// stamp.
QString projectStampAt(const QDateTime& time) { return time.toString(QStringLiteral("yyyyMMddHHmmss")); }

// Returns string literals, so the pointer is never null and needs no freeing; codes outside 0 to
// 6, kUsageExit among them, get the default text.
const char* resultText(int code) {
  switch (code) {
    case 0:
      return "coloured cloud and container written";
    case 1:
      return "video problem, or the wide-angle conversion is done";
    case 2:
      return "no usable camera calibration";
    case 3:
      return "the dynamic match failed";
    case 4:
      return "an output write failed";
    case 5:
      return "container or detection networks unusable";
    case 6:
      return "task file, parameters, cloud or folders unusable";
    default:
      return "unknown result";
  }
}

}  // namespace ql::colour_cli
