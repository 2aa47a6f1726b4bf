// qlx_classify: runs one classifier of the classification library on a LAS or
// PLY cloud from a shell and writes the classified cloud as LAS. The driver
// plays the host behind the project model: its own ground filter answers the
// cloth-simulation run and the input's classification is replayed as the
// CANUPO run. What the library prints goes to --log (or nowhere); the
// classifiers cannot be cancelled, so Ctrl-C simply ends the program, and the
// output, written under a temporary name, is then never half there.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include <QString>
#include <QtGlobal>

#include "classify_cli/ClassifyCli.h"
#include "driver_support/CommandLine.h"
#include "driver_support/ConsoleCapture.h"
#include "driver_support/QtMessageLog.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (ql::driver::helpAsked(args)) {
    std::cout << ql::classify_cli::classifyUsage();
    return 0;
  }
  ql::classify_cli::ClassifyOptions options;
  std::string error;
  if (!ql::classify_cli::parseClassifyArguments(args, options, error))
    return ql::driver::usageError(std::cerr, "qlx_classify", error, ql::classify_cli::classifyUsage());

  ql::driver::ConsoleCapture console;
  if (!console.start(options.log.empty() ? "/dev/null" : options.log, options.verbose, {}, error)) {
    std::cerr << "qlx_classify: " << error << "\n";
    return ql::classify_cli::kFailedExit;
  }
  int code = 0;
  {
    const ql::driver::QtMessageLog qtLines(console);
    code = ql::classify_cli::runClassify(options, console.out(), ::isatty(console.outDescriptor()) == 1, std::cerr);
  }
  console.stop();
  return code;
}
