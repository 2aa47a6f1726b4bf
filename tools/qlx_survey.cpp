// Synthetic surveys with ground truth:
//   qlx_survey generate --out <folder> [options]   writes a recording, its task
//                                                  file and profile, and the truth
//   qlx_survey results --out <folder> [options]    writes synthetic SLAM results
//                                                  (LAS map and container per
//                                                  data set) with their truth
//   qlx_survey metrics --truth <poses> --result <poses> [--cloud <file>] ...
//                                                  compares a result with the truth
//   qlx_survey colour-kit --out <folder> [options]  writes a colouring data set
//                                                  with its colour truth
//   qlx_survey colour-metrics --result <las> --truth <las> ...
//                                                  compares a coloured cloud
//                                                  with the colour truth
//   qlx_survey colour-diagnose <kit arguments> --records <folder> --result <las>
//                                                  puts the wrong colours of a
//                                                  run down to their causes
//   qlx_survey labelled --out <folder> --scene <name> ...
//                                                  writes a cloud with a truth
//                                                  class per point
//   qlx_survey label-metrics --result <las> --truth <las> --class ...
//                                                  scores a classification
//   qlx_survey road --out <folder> [--preset name] [--seed n]
//                                                  writes a road design with
//                                                  its closed-form truth
//   qlx_survey removal-metrics --truth <las> --static <cloud> --dynamic <cloud>
//                                                  scores a removal of moving
//                                                  objects
// `qlx_survey <sub-command> --help` prints that sub-command's options. Standard
// output carries the "key: value" lines only: what the libraries print while
// a sub-command runs goes to the file of --log (or nowhere), and to standard
// error as well with --verbose.
#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "driver_support/CommandLine.h"
#include "driver_support/ConsoleCapture.h"
#include "survey_synth/ColourKit.h"
#include "survey_synth/GenerateCommand.h"
#include "survey_synth/LabelMetrics.h"
#include "survey_synth/LabelledScene.h"
#include "survey_synth/Metrics.h"
#include "survey_synth/ResultsGenerator.h"
#include "survey_synth/RoadDesign.h"

namespace {

struct SubCommand {
  const char* name;
  std::function<int(const std::vector<std::string>&, std::ostream&, std::ostream&)> run;
  const char* usage;
};

const char* const kCommonOptions =
    "  every sub-command also takes [--log <file>] (what the libraries print, appended there;\n"
    "  dropped without it) and [--verbose] (that text on standard error as well)\n";

const std::vector<SubCommand>& subCommands() {
  static const std::vector<SubCommand> commands = {
      {"generate", ql::survey::runGenerateCommand,
       "usage: qlx_survey generate --out <folder> [--model M2|M4|K7] [--lidar XT16|XT32|XT32_300]\n"
       "                  [--preset rooms|street] [--seed n] [--mode handheld|backpack|vehicle]\n"
       "                  [--duration s] [--speed factor] [--pitch deg] [--moving] [--no-rtk] [--rtk-outage t0:t1]...\n"
       "                  [--range-noise m] [--no-imu-noise] [--imu-rate hz] [--motor-start deg]\n"
       "                  [--threads n] [--truth-spacing m] [--keep-sections] [--name name] [--epoch s]\n"
       "                  [--rtk-rate hz] [--legacy (M2 with XT16 or XT32: the legacy run's survey)]\n"},
      {"results", ql::survey::runResultsCommand,
       "usage: qlx_survey results --out <folder> [--name name] [--model M2|K7] [--lidar XT16|XT32|XT32_300]\n"
       "                  [--preset rooms|street] [--seed n] [--mode handheld|backpack|vehicle]\n"
       "                  [--span t0:t1]... [--frame own|geo] [--geo-offset x,y,z] [--drift vx,vy,vz]\n"
       "                  [--drift-heading deg/s] [--points n] [--range-noise m] [--rtk] [--no-marks] [--moving]\n"
       "                  [--epoch s] [--threads n]\n"},
      {"metrics", ql::survey::runMetricsCommand,
       "usage: qlx_survey metrics --truth <poses|qldata> --result <poses|qldata> [--cloud <pcd|txt>]\n"
       "                  [--preset name] [--seed n] [--segment m] [--no-align-cloud]\n"
       "                  [--moving --duration s]\n"},
      {"colour-kit", ql::survey::runColourKitCommand,
       "usage: qlx_survey colour-kit --out <folder> [--preset rooms|street] [--camera panorama|lenses|fisheye]\n"
       "                  [--motor 1|2] [--alignment [--big-coord]] [--moving] [--person-behind] [--duration s]\n"
       "                  [--seed n] [--name name] [--threads n]\n"},
      {"colour-metrics", ql::survey::runColourMetricsCommand,
       "usage: qlx_survey colour-metrics --result <las> --truth <las> [--min-coverage percent]\n"
       "                  [--min-correct percent] [--key r,g,b]\n"},
      {"colour-diagnose", ql::survey::runColourDiagnoseCommand,
       "usage: qlx_survey colour-diagnose <colour-kit arguments> --records <folder> --result <las>\n"
       "                  [--pictures <folder>]\n"},
      {"labelled", ql::survey::runLabelledCommand,
       "usage: qlx_survey labelled --out <folder> --scene rooms|storeys|street|forest [--seed n] [--spacing m]\n"
       "                  [--noise m] [--frame scan|scene] [--tilt-deg d --tilt-axis x|y] [--offset x,y,z]\n"
       "                  [--trees n] [--relief m] [--ply] [--name s] [--threads n]\n"},
      {"label-metrics", ql::survey::runLabelMetricsCommand,
       "usage: qlx_survey label-metrics --result <las> --truth <las> --class NAME=CODES:CODES...\n"
       "                  [--min-precision NAME=P]... [--min-recall NAME=P]... [--baseline RULE]...\n"},
      {"road", ql::survey::runRoadCommand,
       "usage: qlx_survey road --out <folder> [--preset s-curve|chains|profile] [--seed n]\n"},
      {"removal-metrics", ql::survey::runRemovalMetricsCommand,
       "usage: qlx_survey removal-metrics --truth <las> --static <cloud> --dynamic <cloud>\n"},
  };
  return commands;
}

std::string fullUsage() {
  std::string text;
  for (const SubCommand& c : subCommands()) text += c.usage;
  return text + kCommonOptions;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    std::vector<std::string> args(argv + (argc > 1 ? 2 : 1), argv + argc);
    if (command == "-h" || command == "--help") {
      std::cout << fullUsage();
      return 0;
    }
    const SubCommand* sub = nullptr;
    for (const SubCommand& c : subCommands())
      if (command == c.name) sub = &c;
    if (!sub)
      return ql::driver::usageError(std::cerr, "qlx_survey",
                                    command.empty() ? "no sub-command" : "unknown sub-command \"" + command + "\"",
                                    fullUsage());
    const std::string usage = std::string(sub->usage) + kCommonOptions;
    if (ql::driver::helpAsked(args)) {
      std::cout << usage;
      return 0;
    }
    std::string log = "/dev/null";
    bool verbose = false;
    for (std::size_t i = 0; i < args.size();) {
      if (args[i] == "--verbose") {
        verbose = true;
        args.erase(args.begin() + static_cast<long>(i));
      } else if (args[i] == "--log") {
        if (i + 1 >= args.size() || args[i + 1].empty())
          return ql::driver::usageError(std::cerr, "qlx_survey " + command, "--log needs a file", usage);
        log = args[i + 1];
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      } else {
        ++i;
      }
    }
    ql::driver::ConsoleCapture console;
    std::string error;
    if (!console.start(log, verbose, {}, error)) {
      std::cerr << "qlx_survey: " << error << "\n";
      return 1;
    }
    // The sub-command's own error lines go to standard error as they are.
    const int code = sub->run(args, console.out(), std::cerr);
    console.stop();
    if (code == 2) {
      // The sub-command said what is wrong with its arguments.
      std::cerr << usage;
      return ql::driver::kUsageExit;
    }
    return code;
  } catch (const std::exception& e) {
    std::cerr << "qlx_survey: " << e.what() << "\n";
    return 1;
  }
}
