// qlx_oldslam: runs one legacy SLAM job from a shell, as the host program
// would. The job runs on a worker thread; this thread's Qt event loop
// receives its progress and its log texts. Ctrl-C sets the host's stop
// request: the run stops and saves what it has mapped (with --queue-mode it
// stops without saving). Standard output carries the driver's lines and the
// progress only: what the run prints and logs goes to oldslam.log in the job
// folder.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QObject>

#include "driver_support/CommandLine.h"
#include "driver_support/ConsoleCapture.h"
#include "driver_support/ProgressDisplay.h"
#include "driver_support/QtMessageLog.h"
#include "driver_support/Restart.h"
#include "oldslam_cli/OldSlamCli.h"
#include "qlslam_mapper/QLOldTransmissionManager.h"
#include "qlslam_mapper/startOldSlamMapping.h"

namespace fs = std::filesystem;
using namespace ql::oldslam_cli;

namespace {

// The OpenMP runtime reads its wait policy once, when it is loaded, and by
// default lets the idle workers of a team spin between parallel loops. The
// per-scan step runs dozens of short parallel loops a scan; with spinning
// workers, each loop's closing barrier waits for team threads that the
// spinners (and the other work of a busy machine) keep off the cores, and the
// job took several times the recording's duration. Idle workers that sleep
// cost a wake-up per loop instead. So the driver starts itself once more
// with that policy, unless the caller has chosen one.
void restartWithSleepingOpenMpWorkers(char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr) return;
  // When the restart fails the job runs with the runtime's default policy.
  driver_support::restartWith(argv, "OMP_WAIT_POLICY", "PASSIVE");
}

}  // namespace

int main(int argc, char** argv) {
  restartWithSleepingOpenMpWorkers(argv);
  Options options;
  std::string error;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (ql::driver::helpAsked(args)) {
    std::cout << usage();
    return 0;
  }
  if (!parseArguments(args, options, error)) return ql::driver::usageError(std::cerr, "qlx_oldslam", error, usage());
  JobSource source;
  if (!resolveSource(options, source, error)) {
    std::cerr << "qlx_oldslam: " << error << "\n";
    return 2;
  }
  JobFolder job;
  const fs::path jobs = options.out.empty() ? source.default_out : fs::absolute(fs::u8path(options.out));
  if (!prepareJobFolder(source, options, jobs, job, error)) {
    std::cerr << "qlx_oldslam: " << error << "\n";
    return 2;
  }
  ql::driver::ConsoleCapture console;
  std::ostream& out = console.out();
  const fs::path log = driverLog(job);
  out << "job: legacy " << source.project.u8string() << "\n"
      << "job folder: " << job.dir.u8string() << "\n"
      << "log: " << log.u8string() << "\n";
  ql::driver::ProgressDisplay progress(out, ::isatty(console.outDescriptor()) != 0, {{"legacy SLAM", 1.0}});
  // SIGINT is blocked in this thread before any other starts, so every thread
  // of the job inherits the block and only the signal thread below takes it.
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigset_t previous_mask;
  pthread_sigmask(SIG_BLOCK, &interrupts, &previous_mask);
  struct sigaction previous_action {};
  sigaction(SIGINT, nullptr, &previous_action);
  if (!console.start(log, options.verbose, {}, error)) {
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    std::cerr << "qlx_oldslam: " << error << "\n";
    return 2;
  }
  int result = 0;
  std::string end_word;
  {
    QCoreApplication app(argc, argv);
    ql::driver::QtMessageLog qt_log(console);
    QLOldTransmissionManager* manager = QLOldTransmissionManager::instance();
    manager->setProcessState(false);
    manager->setIsQueueMode(options.queue_mode);
    QObject::connect(manager, &QLOldTransmissionManager::sendPercentData, &app,
                     [&](int percent) { progress.update(percent); });
    QObject::connect(manager, &QLOldTransmissionManager::sendLogData, &app, [&](const QString& text) {
      const std::string line = text.toStdString();
      console.log("qlx_oldslam: the job says \"" + line + "\"");
      if (line == "finish") end_word = line;
    });

    std::atomic<bool> job_done{false};
    std::thread signal_thread([&] {
      while (true) {
        int signal = 0;
        if (sigwait(&interrupts, &signal) != 0 || job_done.load()) return;
        manager->setProcessState(true);
      }
    });
    const std::string project = job.dir.u8string() + "/";
    std::thread worker([&] {
      result = startOldSlamMapping(project);
      QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection);
    });
    app.exec();
    worker.join();
    // Signals queued before the quit are delivered now.
    QCoreApplication::processEvents();
    job_done = true;
    pthread_kill(signal_thread.native_handle(), SIGINT);
    signal_thread.join();
  }
  // Put back what the shell gave us: the old disposition and the old mask.
  sigaction(SIGINT, &previous_action, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  console.stop();

  const JobOutputs o = jobOutputs(job, source.name);
  std::error_code ec;
  const bool complete = result == 1 && fs::is_regular_file(o.map_las, ec) &&
                        fs::is_regular_file(o.trajectory_las, ec) && fs::is_regular_file(o.qldata, ec);
  progress.finish(complete);
  out << "end: " << (end_word.empty() ? "(none)" : end_word) << "\n"
      << "result: " << result << "\n";
  if (!complete) {
    removePartialResults(job, source.name);
    out << "no results kept (the job did not save its map)\n"
        << "log: " << log.u8string() << "\n";
    return 1;
  }
  out << "map LAS: " << ql::driver::outputPathText(o.map_las) << "\n"
      << "trajectory LAS: " << ql::driver::outputPathText(o.trajectory_las) << "\n"
      << "mark file: " << ql::driver::outputPathText(o.marks) << "\n"
      << "container: " << ql::driver::outputPathText(o.qldata) << "\n"
      << "log: " << log.u8string() << "\n";
  return 0;
}
