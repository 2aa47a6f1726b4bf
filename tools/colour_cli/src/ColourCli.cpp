#include "colour_cli/ColourCli.h"

namespace ql::colour_cli {

bool parseArguments(const std::vector<std::string>& args, Options& options, std::string& error) {
  options = Options{};
  bool task_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      options.help = true;
    } else if (a == "--verbose") {
      options.verbose = true;
    } else if (a == "--project-stamp") {
      if (i + 1 >= args.size()) {
        error = "--project-stamp needs a value";
        return false;
      }
      if (options.stamp) {
        error = "--project-stamp given twice";
        return false;
      }
      options.stamp = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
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
  if (!options.help && options.task.empty()) {
    error = "no task file";
    return false;
  }
  return true;
}

std::string usage() {
  return "usage: qlx_colour TASK.yaml [--project-stamp S] [--verbose]\n"
         "  Colours the LAS cloud the task file names and writes the coloured cloud and\n"
         "  its container. The colouring parameters are read from\n"
         "  share/algorithmConfiguration/coloringConfig.yaml below the working folder.\n"
         "  --project-stamp S  the project's time stamp (default: the run time,\n"
         "                     yyyyMMddHHmmss); it names the decode folder below\n"
         "                     $TMPDIR/configdatadecodetemp\n"
         "  --verbose          the job's progress lines on standard error\n"
         "  Exit code: the job's result (0 done; 1 video, or wide-angle conversion done;\n"
         "  2 calibration; 3 dynamic match; 4 write; 5 container or networks; 6 task,\n"
         "  parameters, cloud or folders); 64 for a bad command line.\n";
}

QString projectStampAt(const QDateTime& time) { return time.toString(QStringLiteral("yyyyMMddHHmmss")); }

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
