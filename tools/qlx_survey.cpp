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
// Run a subcommand without arguments for its options.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "survey_synth/ColourKit.h"
#include "survey_synth/GenerateCommand.h"
#include "survey_synth/Metrics.h"
#include "survey_synth/ResultsGenerator.h"

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    const std::vector<std::string> args(argv + (argc > 1 ? 2 : 1), argv + argc);
    if (command == "generate") return ql::survey::runGenerateCommand(args, std::cout, std::cerr);
    if (command == "results") return ql::survey::runResultsCommand(args, std::cout, std::cerr);
    if (command == "metrics") return ql::survey::runMetricsCommand(args, std::cout, std::cerr);
    if (command == "colour-kit") return ql::survey::runColourKitCommand(args, std::cout, std::cerr);
    if (command == "colour-metrics") return ql::survey::runColourMetricsCommand(args, std::cout, std::cerr);
    if (command == "colour-diagnose") return ql::survey::runColourDiagnoseCommand(args, std::cout, std::cerr);
    std::cerr << "usage: qlx_survey generate --out <folder> [--model M2|M4|K7] [--lidar XT16|XT32|XT32_300]\n"
                 "                  [--preset rooms|street] [--seed n] [--mode handheld|backpack|vehicle]\n"
                 "                  [--duration s] [--speed factor] [--pitch deg] [--moving] [--no-rtk] [--rtk-outage t0:t1]...\n"
                 "                  [--range-noise m] [--no-imu-noise] [--imu-rate hz] [--motor-start deg]\n"
                 "                  [--threads n] [--truth-spacing m] [--keep-sections] [--name name] [--epoch s]\n"
                 "       qlx_survey results --out <folder> [--name name] [--model M2|K7] [--lidar XT16|XT32|XT32_300]\n"
                 "                  [--preset rooms|street] [--seed n] [--mode handheld|backpack|vehicle]\n"
                 "                  [--span t0:t1]... [--frame own|geo] [--geo-offset x,y,z] [--drift vx,vy,vz]\n"
                 "                  [--drift-heading deg/s] [--points n] [--range-noise m] [--rtk] [--no-marks]\n"
                 "                  [--epoch s] [--threads n]\n"
                 "       qlx_survey metrics --truth <poses|qldata> --result <poses|qldata> [--cloud <pcd|txt>]\n"
                 "                  [--preset name] [--seed n] [--segment m] [--no-align-cloud]\n"
                 "       qlx_survey colour-kit --out <folder> [--preset rooms|street] [--camera panorama|lenses|fisheye]\n"
                 "                  [--motor 1|2] [--alignment [--big-coord]] [--moving] [--person-behind] [--duration s] [--seed n]\n"
                 "                  [--name name] [--threads n]\n"
                 "       qlx_survey colour-metrics --result <las> --truth <las> [--min-coverage percent]\n"
                 "                  [--min-correct percent] [--key r,g,b]\n"
                 "       qlx_survey colour-diagnose <colour-kit arguments> --records <folder> --result <las>\n"
                 "                  [--pictures <folder>]\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "qlx_survey: " << e.what() << "\n";
    return 1;
  }
}
