// qlx_scene: the scene-control jobs from a shell (moving-object removal, the
// trajectory-distance filter, the forestry chain). Ctrl-C makes the removal's
// cancel query answer true: the job ends with exit 3 and writes nothing.
// What the libraries print goes to --log (or nowhere).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <string>
#include <vector>

#include <QString>
#include <QtGlobal>

#include "driver_support/CommandLine.h"
#include "driver_support/ConsoleCapture.h"
#include "driver_support/QtMessageLog.h"
#include "scene_cli/SceneCli.h"

namespace {
std::atomic<bool> g_cancel{false};

void onInterrupt(int) { g_cancel.store(true); }
}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (ql::driver::helpAsked(args)) {
    std::cout << ql::scene_cli::sceneUsage();
    return 0;
  }
  ql::scene_cli::SceneOptions options;
  std::string error;
  if (!ql::scene_cli::parseSceneArguments(args, options, error))
    return ql::driver::usageError(std::cerr, "qlx_scene", error, ql::scene_cli::sceneUsage());
  struct sigaction action = {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);

  ql::driver::ConsoleCapture console;
  if (!console.start(options.log.empty() ? "/dev/null" : options.log, options.verbose, {}, error)) {
    std::cerr << "qlx_scene: " << error << "\n";
    return 1;
  }
  int code = 0;
  {
    const ql::driver::QtMessageLog qtLines(console);
    code = ql::scene_cli::runScene(options, console.out(), ::isatty(console.outDescriptor()) == 1, std::cerr, g_cancel);
  }
  console.stop();
  return code;
}
