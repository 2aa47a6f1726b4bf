// qlx_road <design.yaml> [--step m] [--points file] [--truth truth.csv]
//          [--max-error m] [--out table.csv]
// A road alignment from a shell: the vertex figures, a station table at every
// step of developed length, the stations and offsets of surveyed points and,
// with a truth file, the deviations from it.
#include <iostream>
#include <string>
#include <vector>

#include "driver_support/CommandLine.h"
#include "road_cli/RoadCli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (ql::driver::helpAsked(args)) {
    std::cout << ql::road_cli::usage();
    return 0;
  }
  ql::road_cli::Options options;
  std::string error;
  if (!ql::road_cli::parseArguments(args, &options, &error))
    return ql::driver::usageError(std::cerr, "qlx_road", error, ql::road_cli::usage());
  return ql::road_cli::run(options, std::cout, std::cerr);
}
