// qlx_coord: the survey coordinate conversions from a shell: "x y z" lines
// from a file or standard input, one converted line each on standard output;
// progress and the summary on standard error, so that the output pipes on.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/Utf8Path.h"
#include "driver_support/CommandLine.h"
#include "pcutil_cli/CoordCli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (ql::driver::helpAsked(args)) {
    std::cout << ql::pcutil_cli::coordUsage();
    return 0;
  }
  ql::pcutil_cli::CoordOptions options;
  std::string error;
  if (!ql::pcutil_cli::parseCoordArguments(args, options, error))
    return ql::driver::usageError(std::cerr, "qlx_coord", error, ql::pcutil_cli::coordUsage());
  std::ios::sync_with_stdio(false);
  if (options.input.empty() || options.input == "-")
    return ql::pcutil_cli::runCoord(options, std::cin, std::cout, std::cerr, std::cerr);
  std::ifstream in(ql::common::pathFromUtf8(options.input));
  if (!in) {
    std::cerr << "qlx_coord: " << options.input << ": cannot be opened\n";
    return 2;
  }
  return ql::pcutil_cli::runCoord(options, in, std::cout, std::cerr, std::cerr);
}
