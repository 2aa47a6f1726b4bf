// Synthetic surveys with ground truth:
//   qlx_survey generate --out <folder> [options]   writes a recording, its task
//                                                  file and profile, and the truth
//   qlx_survey metrics --truth <poses> --result <poses> [--cloud <file>] ...
//                                                  compares a result with the truth
// Run a subcommand without arguments for its options.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "survey_synth/GenerateCommand.h"
#include "survey_synth/Metrics.h"

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    const std::vector<std::string> args(argv + (argc > 1 ? 2 : 1), argv + argc);
    if (command == "generate") return ql::survey::runGenerateCommand(args, std::cout, std::cerr);
    if (command == "metrics") return ql::survey::runMetricsCommand(args, std::cout, std::cerr);
    std::cerr << "usage: qlx_survey generate --out <folder> [--model M2|M4|K7] [--lidar XT16|XT32|XT32_300]\n"
                 "                  [--preset rooms|street] [--seed n] [--mode handheld|backpack|vehicle]\n"
                 "                  [--duration s] [--moving] [--no-rtk] [--rtk-outage t0:t1]...\n"
                 "                  [--range-noise m] [--no-imu-noise] [--threads n] [--truth-spacing m]\n"
                 "                  [--keep-sections] [--name name] [--epoch s]\n"
                 "       qlx_survey metrics --truth <poses> --result <poses> [--cloud <pcd|txt>]\n"
                 "                  [--preset name] [--seed n] [--segment m] [--no-align-cloud]\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "qlx_survey: " << e.what() << "\n";
    return 1;
  }
}
