// qlx_colour: runs one colouring job from a shell, as the host program would:
// a Qt application object, the project's time stamp, the job on this thread in
// the working folder (whose share/algorithmConfiguration/coloringConfig.yaml
// holds the parameters), and the job's result code as the exit code.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>

#include "colour_cli/ColourCli.h"
#include "common/Utf8Path.h"
#include "ktwidgets/OrvikStyleManager.h"
#include "platform_win/DebugOutput.h"
#include "ql_cloudtint/ColoringRun.h"

namespace fs = std::filesystem;
using namespace ql::colour_cli;

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parseArguments(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::cerr << "qlx_colour: " << error << "\n"
              << usage();
    return kUsageExit;
  }
  if (options.help) {
    std::cout << usage();
    return 0;
  }
  // The job finds its detection networks below the program's folder, which
  // the application object knows.
  QCoreApplication app(argc, argv);
  const QString stamp = options.stamp ? QString::fromStdString(*options.stamp) : projectStampAt(QDateTime::currentDateTime());
  KT::Widgets::OrvikStyleManager::instance()->setProjectTimeStamp(stamp);
  // The job's debug output goes to the terminal with --verbose. Either way
  // its failure line (which names the file and the problem) is kept, so that
  // a failed job says why without --verbose too.
  std::string failure;
  const bool verbose = options.verbose;
  ql::platform::win::setDebugOutputSink([&failure, verbose](const std::string& text) {
    if (text.rfind("colouring ended ", 0) == 0) failure = text;
    if (!verbose) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  });

  std::error_code ec;
  const fs::path parameters = fs::current_path(ec) / "share" / "algorithmConfiguration" / "coloringConfig.yaml";
  if (!fs::is_regular_file(parameters, ec))
    std::cerr << "qlx_colour: no colouring parameters at " << parameters.u8string() << "\n";
  std::cout << "task: " << options.task << "\nproject stamp: " << stamp.toStdString() << "\n"
            << std::flush;
  const int code = startPointCloudColoring(ql::common::utf8ToWide(options.task));
  ql::platform::win::setDebugOutputSink([](const std::string&) {});
  if (!verbose && !failure.empty()) std::cerr << "qlx_colour: " << failure << std::flush;
  std::cout << "code: " << code << " (" << resultText(code) << ")\n";
  return code;
}
