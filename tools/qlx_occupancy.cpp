// qlx_occupancy: the occupancy image of a PLY scan from a shell, with the
// settings of a YAML file. What the library prints goes to --log (or
// nowhere); the outputs are made in a folder of their own inside the
// output's folder and renamed into place.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "driver_support/CommandLine.h"
#include "driver_support/ConsoleCapture.h"
#include "pcutil_cli/OccupancyCli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (ql::driver::helpAsked(args)) {
    std::cout << ql::pcutil_cli::occupancyUsage();
    return 0;
  }
  ql::pcutil_cli::OccupancyOptions options;
  std::string error;
  if (!ql::pcutil_cli::parseOccupancyArguments(args, options, error))
    return ql::driver::usageError(std::cerr, "qlx_occupancy", error, ql::pcutil_cli::occupancyUsage());
  ql::driver::ConsoleCapture console;
  if (!console.start(options.log.empty() ? "/dev/null" : options.log, options.verbose, {}, error)) {
    std::cerr << "qlx_occupancy: " << error << "\n";
    return 1;
  }
  const int code =
      ql::pcutil_cli::runOccupancy(options, console.out(), ::isatty(console.outDescriptor()) == 1, std::cerr);
  console.stop();
  return code;
}
