// qlx_pathalign: aligns generated or recorded data sets to their RTK rows
// from a shell, as the registration does without its coordinate conversion:
// per data set a fresh work folder with the container's part files, the
// registration's checks, the alignment with the LAS conversion, and the
// container rewritten with the transform. What the alignment library prints
// (a line per point) goes to qlx_pathalign.log in the output folder; the
// driver prints its own progress lines and a summary per data set. The exit
// code is that of the first data set that fails, 0 when all are aligned.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include "driver_support/CommandLine.h"
#include "driver_support/ConsoleCapture.h"
#include "driver_support/QtMessageLog.h"
#include "pathalign_cli/PathalignCli.h"

namespace fs = std::filesystem;
using namespace ql::pathalign_cli;

namespace {

const char* codeText(int code) {
  switch (code) {
    case kSuccessExit: return "aligned";
    case kUnusableExit: return "unusable input";
    case kAlreadyAlignedExit: return "aligned already";
    case kNoLeverExit: return "no RTK lever arm";
    case kAlignmentExit: return "the alignment failed";
    case kWriteExit: return "an output could not be written";
    default: return "failed";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (ql::driver::helpAsked(args)) {
    std::cout << usage();
    return 0;
  }
  Options options;
  std::string error;
  if (!parseArguments(args, options, error)) return ql::driver::usageError(std::cerr, "qlx_pathalign", error, usage());

  std::vector<DataSet> sets;
  if (!collectInputs(options, sets, error)) {
    std::cerr << "qlx_pathalign: " << error << "\n";
    std::cout << "code: " << kUnusableExit << " (" << codeText(kUnusableExit) << ")\n";
    return kUnusableExit;
  }
  const fs::path out = outputFolder(options);
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) {
    std::cerr << "qlx_pathalign: cannot create " << out.u8string() << ": " << ec.message() << "\n";
    std::cout << "code: " << kWriteExit << " (" << codeText(kWriteExit) << ")\n";
    return kWriteExit;
  }

  ql::driver::ConsoleCapture console;
  std::ostream& progress = console.out();
  const fs::path log = out / "qlx_pathalign.log";
  progress << "output: " << out.u8string() << "\nlog: " << log.u8string() << "\n"
           << std::flush;
  if (!console.start(log, false, {}, error)) {
    std::cerr << "qlx_pathalign: " << error << "\n";
    std::cout << "code: " << kWriteExit << " (" << codeText(kWriteExit) << ")\n";
    return kWriteExit;
  }
  std::optional<ql::driver::QtMessageLog> qtLines(std::in_place, console);

  SetSettings settings;
  settings.out = out;
  settings.lever = options.lever;
  if (!options.truth.empty()) settings.truth = fs::absolute(fs::u8path(options.truth));
  settings.keep_work = options.keep_work;
  int code = kSuccessExit;
  std::vector<SetResult> results;
  for (const DataSet& set : sets) {
    SetResult r = alignDataSet(set, settings, progress);
    console.log("data set " + r.name + ": " + (r.code == kSuccessExit ? "aligned" : r.message));
    if (r.code != kSuccessExit) {
      std::cerr << "qlx_pathalign: " << r.name << ": " << r.message << "\n"
                << std::flush;
      if (code == kSuccessExit) code = r.code;
    }
    printSummary(r, progress);
    progress << std::flush;
  }
  qtLines.reset();
  console.stop();
  progress << "code: " << code << " (" << codeText(code) << ")\n"
           << std::flush;
  return code;
}
