#pragma once
// Helpers of the run-driver tests: a bounded wait on a condition, the one
// application object of the test process and a reader of a shared-memory
// status section in another process.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <QCoreApplication>

namespace run_test {

// Polls cond until it holds or the bound passes; true when it held. Qt events
// of this thread are processed between polls so queued signals arrive.
template <class Cond>
bool waitFor(Cond cond, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The application object of the test process (made on first use, on the
// calling thread, which must be the test's main thread; never deleted).
inline QCoreApplication* ensureQtApp() {
  if (QCoreApplication* app = QCoreApplication::instance()) return app;
  static int argc = 1;
  static char arg0[] = "wembo_refine_tests";
  static char* argv[] = {arg0, nullptr};
  return new QCoreApplication(argc, argv);
}

// Standard output of a shell command; "<popen failed>" when it cannot run.
inline std::string commandOutput(const std::string& cmd) {
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return "<popen failed>";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  ::pclose(pipe);
  return out;
}

// The NUL-terminated text of a section as another process sees it: Debian's
// python reading the POSIX object under /dev/shm. "<missing>" when it cannot.
inline std::string readSectionInOtherProcess(const std::string& name) {
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys\ntry:\n d=open('/dev/shm/" + name +
      "','rb').read()\nexcept OSError:\n sys.stdout.write('<missing>'); sys.exit(0)\n"
      "sys.stdout.write(d.split(b'\\\\0')[0].decode())\"";
  return commandOutput(cmd);
}

}  // namespace run_test
