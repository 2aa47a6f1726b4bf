// qlx_merge: merges data sets (a container and its LAS map each) from a
// shell, as the host program would: one run of the merge library's path
// entry on this thread, its progress as a bar on a terminal or as plain
// lines otherwise. Ctrl-C makes the run's cancel query answer true; the run
// then ends with 100. The exit code is 0 only for result 1. What the library
// prints goes to qlx_merge.console.log in the output folder, not the terminal.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Utf8Path.h"
#include "driver_support/CommandLine.h"
#include "driver_support/ConsoleCapture.h"
#include "driver_support/ProgressDisplay.h"
#include "mapmerge_opt/mapmerge_opt.h"
#include "merge_cli/MergeCli.h"

namespace fs = std::filesystem;
using namespace ql::merge_cli;

namespace {

// Runs body with SIGINT routed to a signal thread that sets `cancel`. SIGINT
// is blocked in this thread before the signal thread starts, so threads the
// run starts inherit the block and only the signal thread takes it.
template <class Body>
int withInterruptAsCancel(std::atomic<bool>& cancel, Body&& body) {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigset_t previous_mask;
  pthread_sigmask(SIG_BLOCK, &interrupts, &previous_mask);
  std::atomic<bool> done{false};
  std::thread signal_thread([&] {
    while (true) {
      int signal = 0;
      if (sigwait(&interrupts, &signal) != 0 || done.load()) return;
      cancel = true;
    }
  });
  const int result = body();
  done = true;
  pthread_kill(signal_thread.native_handle(), SIGINT);
  signal_thread.join();
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  return result;
}

int report(std::ostream& out, int result) {
  out << "result: " << result << " (" << resultMeaning(result) << ")\n";
  return result == 1 ? 0 : 1;
}

// A failed run's reason, one line on standard error before the result line:
// the first error its readable log holds.
void tellWhy(std::ostream& out, int result, const std::string& log_text, const fs::path& readable_log) {
  if (result == 1 || result == 100) return;
  std::string why = failureReason(log_text);
  if (why.empty()) why = "the merge failed (result " + std::to_string(result) + "); see " + readable_log.u8string();
  out << std::flush;
  std::cerr << "qlx_merge: " << why << "\n"
            << std::flush;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int runTuning(const Options& options, ql::driver::ConsoleCapture& console) {
  std::ostream& out = console.out();
  const fs::path folder = fs::absolute(fs::u8path(options.tuning));
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    std::cerr << "qlx_merge: no tuning folder " << options.tuning << "\n";
    return 2;
  }
  out << "tuning folder: " << folder.u8string() << "\n"
      << "console log: " << consoleLog(folder).u8string() << "\n";
  std::string error;
  if (!console.start(consoleLog(folder), options.verbose, {}, error)) {
    std::cerr << "qlx_merge: " << error << "\n";
    return 2;
  }
  mapmerge_opt merge;
  merge.tuning_path = ql::common::pathToWide(folder);
  // The replay polls no cancel query: Ctrl-C keeps its default effect.
  const int result = merge.start_mapmerge_opt_tuning_2();
  console.stop();
  const fs::path output = folder / "output";
  const fs::path log = output / "mapmerge_opt_tuning_log.txt";
  out << "log: " << log.u8string() << "\n";
  tellWhy(out, result, readFile(log), log);
  if (result == 1)
    for (const fs::path& file : filesEndingIn(output, {".las", ".qldata"}))
      out << "output: " << file.u8string() << "\n";
  return report(out, result);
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
  if (!parseArguments(args, options, error)) return ql::driver::usageError(std::cerr, "qlx_merge", error, usage());
  ql::driver::ConsoleCapture console;
  std::ostream& say = console.out();
  if (!options.tuning.empty()) return runTuning(options, console);

  std::vector<DataSetInput> sets;
  if (!collectInputs(options, sets, error)) {
    std::cerr << "qlx_merge: " << error << "\n";
    return 2;
  }
  const fs::path out = fs::absolute(fs::u8path(options.out));
  WorkFolders work;
  if (!prepareWorkFolders(out, sets.size(), work, error)) {
    std::cerr << "qlx_merge: " << error << "\n";
    return 2;
  }
  std::vector<std::wstring> containers, clouds, data_paths;
  std::vector<int> indices;
  say << "method: " << options.method << (options.method == 1 ? " (chained by breakpoints)" : " (independent maps)")
      << "\n";
  for (std::size_t i = 0; i < sets.size(); ++i) {
    say << "data set " << i + 1 << ": " << sets[i].container.u8string() << " + " << sets[i].las.u8string()
        << "\n";
    containers.push_back(ql::common::pathToWide(fs::absolute(sets[i].container)));
    clouds.push_back(ql::common::pathToWide(fs::absolute(sets[i].las)));
    data_paths.push_back(ql::common::pathToWide(work.sets[i]));
    indices.push_back(static_cast<int>(i) + 1);
  }
  const fs::path log = out / "qlx_merge.log";
  say << "output folder: " << out.u8string() << "\n"
      << "console log: " << consoleLog(out).u8string() << "\n";

  ql::driver::ProgressDisplay display(say, ::isatty(console.outDescriptor()) != 0, {{"merge", 1}});
  std::atomic<bool> cancel{false};
  mapmerge_opt merge;
  bool captured = true;
  const int result = withInterruptAsCancel(cancel, [&] {
    // Started here, with SIGINT blocked, so the capture's thread never takes it.
    if (!console.start(consoleLog(out), options.verbose, {}, error)) {
      std::cerr << "qlx_merge: " << error << "\n";
      captured = false;
      return 0;
    }
    MergeProgress progress(display, cancel);
    const int r = merge.start_mapmerge_opt_2(options.method, &progress, containers, clouds, data_paths, indices,
                                             ql::common::pathToWide(log), ql::common::pathToWide(out));
    console.stop();
    return r;
  });
  if (!captured) return 2;
  display.finish(result == 1);

  // The library scrambles its log; a readable copy goes beside it.
  const fs::path plain_log = plainLogPath(log);
  std::string log_error;
  const bool readable = writePlainLog(log, plain_log, log_error);
  if (readable) {
    say << "log: " << log.u8string() << " (scrambled; readable copy: " << plain_log.u8string() << ")\n";
  } else {
    say << "log: " << log.u8string() << " (scrambled)\n";
    std::cerr << "qlx_merge: no readable copy of the log: " << log_error << "\n";
  }
  tellWhy(say, result, readable ? readFile(plain_log) : std::string(), readable ? plain_log : log);
  if (result == 1) {
    if (merge.get_has_first_global_shift()) {
      const Eigen::Vector3d shift = merge.get_global_shift();
      say << std::setprecision(17) << "global shift: " << shift.x() << " " << shift.y() << " " << shift.z()
          << "\n";
    }
    // The vectors hold the run's final order; indices tell which data set sits where.
    for (std::size_t k = 0; k < containers.size(); ++k)
      say << "output LAS " << indices[k] << ": " << ql::common::wideToUtf8(clouds[k]) << "\n"
          << "output container " << indices[k] << ": " << ql::common::wideToUtf8(containers[k]) << "\n";
  }
  std::error_code ec;
  if (options.keep_work)
    say << "work folder: " << work.root.u8string() << "\n";
  else
    fs::remove_all(work.root, ec);
  return report(say, result);
}
