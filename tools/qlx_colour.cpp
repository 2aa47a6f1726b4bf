// qlx_colour: runs one colouring job from a shell, as the host program would:
// a Qt application object, the project's time stamp, the job on this thread,
// and the job's result code as the exit code. The parameters come from the
// working folder's share/algorithmConfiguration/coloringConfig.yaml, or from
// the program's own share folder, or from --params. What the job prints and
// its debugger output go to the driver's log file beside the task file; the
// decode folder the job makes for the project stamp is removed at the end.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

#include "colour_cli/ColourCli.h"
#include "common/Utf8Path.h"
#include "driver_support/CommandLine.h"
#include "driver_support/ConsoleCapture.h"
#include "ktwidgets/OrvikBasicUtil.h"
#include "ktwidgets/OrvikStyleManager.h"
#include "platform_win/DebugOutput.h"
#include "ql_cloudtint/ColoringRun.h"

namespace fs = std::filesystem;
using namespace ql::colour_cli;

namespace {

// The decode folder of a project stamp and its parent, as the job makes them
// (<stored temporary folder>/configdatadecodetemp/<stamp>); empty for a stamp that names
// no folder.
struct DecodeFolder {
  fs::path parent;
  fs::path folder;
  bool parent_existed = true;
  bool folder_existed = true;
};

DecodeFolder decodeFolderOf(const QString& stamp) {
  DecodeFolder d;
  if (stamp.isEmpty() || stamp == "." || stamp == ".." || stamp.contains('/') || stamp.contains('\\')) return d;
  std::error_code ec;
  d.parent = fs::u8path(QDir::fromNativeSeparators(OrvikBasicUtil::getDefaultTempPath()).toStdString()) /
             "configdatadecodetemp";
  d.folder = d.parent / fs::u8path(stamp.toStdString());
  d.parent_existed = fs::exists(d.parent, ec);
  d.folder_existed = fs::exists(d.folder, ec);
  return d;
}

// Removes what the run made of the decode folder; what was there before stays.
void removeDecodeFolder(const DecodeFolder& d) {
  if (d.folder.empty()) return;
  std::error_code ec;
  if (!d.folder_existed) fs::remove_all(d.folder, ec);
  if (!d.parent_existed && fs::is_empty(d.parent, ec)) fs::remove(d.parent, ec);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (ql::driver::helpAsked(args)) {
    std::cout << usage();
    return 0;
  }
  if (!parseArguments(args, options, error)) return ql::driver::usageError(std::cerr, "qlx_colour", error, usage());

  // A missing task file is the problem to report, whatever else is missing.
  const fs::path task = fs::absolute(fs::u8path(options.task));
  const std::string task_problem = taskFileProblem(task);
  if (!task_problem.empty()) {
    std::cerr << "qlx_colour: " << task_problem << "\n";
    std::cout << "code: " << kBadTaskExit << " (" << resultText(kBadTaskExit) << ")\n";
    return kBadTaskExit;
  }
  std::error_code ec;
  const fs::path program_share = ql::driver::programFolder().empty() ? fs::path() : ql::driver::programFolder() / "share";
  const fs::path parameters = chooseParameters(options, fs::current_path(ec), program_share, error);
  if (parameters.empty()) {
    std::cerr << "qlx_colour: " << error << "\n";
    std::cout << "code: " << kBadTaskExit << " (" << resultText(kBadTaskExit) << ")\n";
    return kBadTaskExit;
  }
  setColoringConfigFile(ql::common::pathToWide(parameters));

  // The job finds its detection networks below the program's folder, which
  // the application object knows.
  QCoreApplication app(argc, argv);
  const QString stamp =
      options.stamp ? QString::fromStdString(*options.stamp) : projectStampAt(QDateTime::currentDateTime());
  KT::Widgets::OrvikStyleManager::instance()->setProjectTimeStamp(stamp);
  const DecodeFolder decode = decodeFolderOf(stamp);

  ql::driver::ConsoleCapture console;
  std::ostream& out = console.out();
  const fs::path log = driverLog(task);
  out << "task: " << task.u8string() << "\nparameters: " << parameters.u8string()
      << "\nproject stamp: " << stamp.toStdString() << "\nlog: " << log.u8string() << "\n";
  if (!console.start(log, options.verbose, {}, error)) {
    std::cerr << "qlx_colour: " << error << "\n";
    return kBadTaskExit;
  }
  // The job's debugger output goes to the log. Its failure line (which names
  // the file and the problem) is kept, so that a failed job says why on
  // standard error too.
  std::string failure;
  ql::platform::win::setDebugOutputSink([&failure, &console](const std::string& text) {
    if (text.rfind("colouring ended ", 0) == 0) failure = text;
    console.logText(text);
  });
  const int code = startPointCloudColoring(ql::common::pathToWide(task));
  ql::platform::win::setDebugOutputSink([](const std::string&) {});
  console.stop();
  if (!options.keep_work) removeDecodeFolder(decode);
  if (!failure.empty()) std::cerr << "qlx_colour: " << failure << (failure.back() == '\n' ? "" : "\n") << std::flush;
  out << "code: " << code << " (" << resultText(code) << ")\n";
  if (options.keep_work && !decode.folder.empty()) out << "decode folder: " << decode.folder.u8string() << "\n";
  return code;
}
