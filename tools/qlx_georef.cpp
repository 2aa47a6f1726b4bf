// qlx_georef: registers a data set into a target coordinate system from a
// shell, as the host does through the RTK registration dialog: a widget
// application on the offscreen platform, an application-data folder of the
// run's own (<out>/appdata, so the conversion history and config.ini never
// touch the user's), and the dialog's direct registration call. The exit
// code follows the registration's result.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <QtWidgets/QApplication>

#include "driver_support/CommandLine.h"
#include "georef_cli/GeorefCli.h"

namespace fs = std::filesystem;
using namespace ql::georef_cli;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (ql::driver::helpAsked(args)) {
    std::cout << usage();
    return 0;
  }
  Options options;
  std::string error;
  if (!parseArguments(args, options, error)) return ql::driver::usageError(std::cerr, "qlx_georef", error, usage());

  std::error_code ec;
  const fs::path appdata = outputFolder(options) / "appdata";
  fs::create_directories(appdata, ec);
  if (ec) {
    std::cerr << "qlx_georef: cannot create " << appdata.u8string() << ": " << ec.message() << "\n";
    return kFailedExit;
  }
  ::setenv("XDG_DATA_HOME", appdata.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  return georeference(options, std::cout);
}
