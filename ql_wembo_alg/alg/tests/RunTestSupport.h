#pragma once
// Helpers of the run-driver tests: a bounded wait on a condition, the one
// application object of the test process and a reader of a shared-memory
// status section in another process.
#include <chrono>
#include <string>

#include <QCoreApplication>

#include "ql_test/RunCommand.h"
#include "ql_test/WaitUntil.h"

namespace run_test {

// Polls cond until it holds or the bound passes; true when it held. Qt events
// of this thread are processed between polls so queued signals arrive.
template <class Cond>
bool waitFor(Cond cond, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  return ql_test::waitUntil(cond, bound, [] {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
  });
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

// The NUL-terminated text of a section as another process sees it: Debian's
// python reading the POSIX object under /dev/shm. "<missing>" when it cannot.
inline std::string readSectionInOtherProcess(const std::string& name) {
  const ql_test::CommandResult r = ql_test::runPythonCode(
      "import sys\ntry:\n d=open('/dev/shm/' + sys.argv[1],'rb').read()\nexcept OSError:\n"
      " sys.stdout.write('<missing>'); sys.exit(0)\n"
      "sys.stdout.write(d.split(b'\\0')[0].decode())",
      {name});
  return r.exitCode == 0 ? r.out : "<python failed: " + r.err + ">";
}

}  // namespace run_test
