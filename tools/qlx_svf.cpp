// qlx_svf: ambient occlusion of clouds and meshes from a shell, through the
// plug-in's "SVF" command. It needs a display for its OpenGL surface and the
// progress dialog (scripts/with-xvfb.sh on a machine without one).
#include <QApplication>

#include <iostream>
#include <string>
#include <vector>

#include "driver_support/CommandLine.h"
#include "svf_cli/SvfCli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (ql::driver::helpAsked(args)) {
    std::cout << ql::svf_cli::svfUsage();
    return 0;
  }
  ql::svf_cli::SvfOptions options;
  if (const int bad = ql::svf_cli::parseSvfArguments(args, options, std::cerr))
    return bad;
  QApplication app(argc, argv);
  return ql::svf_cli::runSvf(options, std::cout, std::cerr);
}
