// qlx_slam: runs one SLAM job from a shell, as the host program would. The job
// runs on a worker thread; this thread's Qt event loop receives its progress
// and its log texts. Ctrl-C goes through the job's own interrupt path (stop
// and save); a second Ctrl-C cancels. Standard output carries the driver's
// lines and the progress bar only: what the job prints goes to qlx_slam.log in
// the job folder.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include "driver_support/CommandLine.h"
#include "driver_support/ConsoleCapture.h"
#include "driver_support/ProgressDisplay.h"
#include "driver_support/Restart.h"
#include "slam_cli/SlamCli.h"
#include "wembo_refine/mapping_run_state.h"
#include "wembo_refine/qltransmissionmanager.h"
#include "wembo_refine/slam_log_folder.h"
#include "wembo_refine/startNewSlamMapping.h"

namespace fs = std::filesystem;
using namespace ql::slam_cli;

namespace {

// The job's heap grows to a gigabyte and more in one arena that it keeps for
// the whole run; backed by transparent huge pages, where the system hands them
// out on request, it takes about a quarter of the page faults and less system
// time. The C library reads this allocator setting only when a program starts,
// so the driver starts itself once more with it added to the environment. A
// setting of the user's (also "=0") is left as it is; when the restart fails
// the driver runs on without it.
void restart_with_huge_page_heap(char** argv) {
  constexpr const char* kVariable = "GLIBC_TUNABLES";
  constexpr const char* kHugePages = "glibc.malloc.hugetlb=1";
  const char* current = std::getenv(kVariable);
  const std::string before = current ? current : "";
  if (before.find("glibc.malloc.hugetlb") != std::string::npos) return;
  driver_support::restartWith(argv, kVariable, before.empty() ? kHugePages : before + ":" + kHugePages);
}

}  // namespace

int main(int argc, char** argv) {
  restart_with_huge_page_heap(argv);
  Options options;
  std::string error;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (ql::driver::helpAsked(args)) {
    std::cout << usage();
    return 0;
  }
  if (!parseArguments(args, options, error)) return ql::driver::usageError(std::cerr, "qlx_slam", error, usage());
  JobSource source;
  if (!resolveSource(options, source, error)) {
    std::cerr << "qlx_slam: " << error << "\n";
    return 2;
  }
  JobFolder job;
  const fs::path jobs = options.out.empty() ? source.default_out : fs::absolute(fs::u8path(options.out));
  if (!prepareJobFolder(source, jobs, job, error)) {
    std::cerr << "qlx_slam: " << error << "\n";
    return 2;
  }
  ql::driver::ConsoleCapture console;
  std::ostream& out = console.out();
  const fs::path log = driverLog(job);
  out << "job: " << modelName(source.model) << " " << source.recording.u8string() << "\n"
      << "job folder: " << job.dir.u8string() << "\n"
      << "log: " << log.u8string() << "\n";
  ql::driver::ProgressDisplay progress(out, ::isatty(console.outDescriptor()) != 0, ql::driver::slamJobPhases());
  // SIGINT is blocked in this thread before any other starts, so every thread
  // of the job inherits the block and only the signal thread below takes it,
  // also once the job has installed its own handler.
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigset_t previous_mask;
  pthread_sigmask(SIG_BLOCK, &interrupts, &previous_mask);
  if (!console.start(
          log, options.verbose,
          [&progress](const std::string& line) {
            const std::string phase = ql::driver::slamPhaseOfLogLine(line);
            if (!phase.empty()) progress.enterPhase(phase);
          },
          error)) {
    std::cerr << "qlx_slam: " << error << "\n";
    return 2;
  }

  QCoreApplication app(argc, argv);
  QLTransmissionManager* manager = QLTransmissionManager::instance();
  std::string end_word;
  QObject::connect(manager, &QLTransmissionManager::sendPercentData, &app, [&](int percent) { progress.update(percent); });
  QObject::connect(manager, &QLTransmissionManager::sendLogData, &app, [&](const QString& text) {
    const std::string line = text.toStdString();
    console.log("qlx_slam: the job says \"" + line + "\"");
    if (isEndWord(line)) end_word = line;
  });

  std::atomic<bool> job_done{false};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> cancel_requested{false};
  std::thread signal_thread([&] {
    int count = 0;
    while (true) {
      int signal = 0;
      if (sigwait(&interrupts, &signal) != 0 || job_done.load()) return;
      ++count;
      if (options.cancel_on_interrupt || count >= 2) {
        cancel_requested = true;
        manager->setProcessState(true);
      } else {
        stop_requested = true;
        interrupt_flag = true;
      }
    }
  });
  // The job clears the interrupt flag when it sets up; a stop asked for before
  // then is asked for again until the job has ended.
  QTimer reassert;
  QObject::connect(&reassert, &QTimer::timeout, [&] {
    if (stop_requested.load() && !job_done.load() && !interrupt_flag.load()) interrupt_flag = true;
  });
  reassert.start(100);

  const std::string task = job.task.u8string();
  std::thread worker([&] {
    startNewSlamMapping(task);
    QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection);
  });
  app.exec();
  worker.join();
  job_done = true;
  pthread_kill(signal_thread.native_handle(), SIGINT);
  signal_thread.join();
  // Put back what the shell gave us: the default disposition and the old mask.
  std::signal(SIGINT, SIG_DFL);
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  console.stop();
  progress.finish(end_word == "finish");

  const JobOutputs o = jobOutputs(job, source.name);
  out << "end: " << (end_word.empty() ? "(none)" : end_word) << "\n";
  if (end_word != "finish") {
    removePartialResults(job);
    out << "no results kept (the job did not finish)\n"
        << "log folder: " << slam_log_root() << source.name << "/\n";
    // A failed job says why in one line, from a readable copy of its log.
    if (end_word != "cancel") {
      const fs::path log = fs::u8path(slam_log_root() + source.name + "/wembo_refine_log.txt");
      const fs::path plain = plainLogPath(log);
      std::string why, error;
      if (writePlainLog(log, plain, error)) {
        std::ifstream in(plain, std::ios::binary);
        why = failureReason(std::string(std::istreambuf_iterator<char>(in), {}));
        out << "readable log: " << plain.u8string() << "\n";
      }
      if (why.empty()) why = "no error logged; see the log folder";
      out << std::flush;
      std::cerr << "qlx_slam: the job ended as \"" << end_word << "\": " << why << "\n";
    }
    return 1;
  }
  out << "map LAS: " << ql::driver::outputPathText(o.map_las) << "\n"
      << "trajectory LAS: " << ql::driver::outputPathText(o.trajectory_las) << "\n"
      << "trajectory text: " << ql::driver::outputPathText(o.trajectory_txt) << "\n"
      << "container: " << ql::driver::outputPathText(o.qldata) << "\n"
      << "log folder: " << slam_log_root() << source.name << "/\n";
  // The frame clouds are the bulk of the job folder, and nothing after the
  // job reads them.
  const std::uintmax_t before = ql::driver::folderSize(job.dir);
  std::error_code ec;
  const bool frame_clouds = fs::exists(fs::symlink_status(job.temp / "pcd", ec));
  if (!frame_clouds) {
    out << "job folder size: " << ql::driver::sizeText(before) << " (no frame clouds in temp/pcd)\n";
  } else if (options.keep_temp) {
    out << "job folder size: " << ql::driver::sizeText(before) << " (temp/pcd kept)\n";
  } else if (!removeFrameClouds(job, error)) {
    std::cerr << "qlx_slam: " << error << "\n";
  } else {
    out << "job folder size: " << ql::driver::sizeText(before) << " before removing temp/pcd, "
        << ql::driver::sizeText(ql::driver::folderSize(job.dir)) << " after\n";
  }
  for (const fs::path& p : {o.map_las, o.trajectory_las, o.trajectory_txt, o.qldata})
    if (!fs::is_regular_file(p, ec)) {
      std::cerr << "qlx_slam: the job finished without writing " << p.u8string() << "\n";
      return 1;
    }
  return 0;
}
