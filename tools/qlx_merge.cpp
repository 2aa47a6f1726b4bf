// qlx_merge: merges data sets (a container and its LAS map each) from a
// shell, as the host program would: one run of the merge library's path
// entry on this thread, its progress as a bar on a terminal or as plain
// lines otherwise. Ctrl-C makes the run's cancel query answer true; the run
// then ends with 100. The exit code is 0 only for result 1.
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

int report(int result) {
  std::cout << "result: " << result << " (" << resultMeaning(result) << ")\n";
  return result == 1 ? 0 : 1;
}

// A failed run's reason, one line on standard error before the result line:
// the first error its readable log holds.
void tellWhy(int result, const std::string& log_text, const fs::path& readable_log) {
  if (result == 1 || result == 100) return;
  std::string why = failureReason(log_text);
  if (why.empty()) why = "the merge failed (result " + std::to_string(result) + "); see " + readable_log.u8string();
  std::cout << std::flush;
  std::cerr << "qlx_merge: " << why << "\n"
            << std::flush;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int runTuning(const Options& options) {
  const fs::path folder = fs::absolute(fs::u8path(options.tuning));
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    std::cerr << "qlx_merge: no tuning folder " << options.tuning << "\n";
    return 2;
  }
  std::cout << "tuning folder: " << folder.u8string() << "\n"
            << std::flush;
  mapmerge_opt merge;
  merge.tuning_path = ql::common::pathToWide(folder);
  // The replay polls no cancel query: Ctrl-C keeps its default effect.
  const int result = merge.start_mapmerge_opt_tuning_2();
  const fs::path out = folder / "output";
  const fs::path log = out / "mapmerge_opt_tuning_log.txt";
  std::cout << "log: " << log.u8string() << "\n";
  tellWhy(result, readFile(log), log);
  if (result == 1)
    for (const fs::path& file : filesEndingIn(out, {".las", ".qldata"}))
      std::cout << "output: " << file.u8string() << "\n";
  return report(result);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parseArguments(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::cerr << "qlx_merge: " << error << "\n"
              << usage();
    return 2;
  }
  if (options.help) {
    std::cout << usage();
    return 0;
  }
  if (!options.tuning.empty()) return runTuning(options);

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
  std::cout << "method: " << options.method
            << (options.method == 1 ? " (chained by breakpoints)" : " (independent maps)") << "\n";
  for (std::size_t i = 0; i < sets.size(); ++i) {
    std::cout << "data set " << i + 1 << ": " << sets[i].container.u8string() << " + " << sets[i].las.u8string()
              << "\n";
    containers.push_back(ql::common::pathToWide(fs::absolute(sets[i].container)));
    clouds.push_back(ql::common::pathToWide(fs::absolute(sets[i].las)));
    data_paths.push_back(ql::common::pathToWide(work.sets[i]));
    indices.push_back(static_cast<int>(i) + 1);
  }
  const fs::path log = out / "qlx_merge.log";
  std::cout << "output folder: " << out.u8string() << "\n"
            << std::flush;

  ql::slam_cli::ProgressPrinter printer(std::cout, ::isatty(STDOUT_FILENO) != 0);
  std::atomic<bool> cancel{false};
  mapmerge_opt merge;
  const int result = withInterruptAsCancel(cancel, [&] {
    MergeProgress progress(printer, cancel);
    return merge.start_mapmerge_opt_2(options.method, &progress, containers, clouds, data_paths, indices,
                                      ql::common::pathToWide(log), ql::common::pathToWide(out));
  });
  printer.finish();

  // The library scrambles its log; a readable copy goes beside it.
  const fs::path plain_log = plainLogPath(log);
  std::string log_error;
  const bool readable = writePlainLog(log, plain_log, log_error);
  if (readable) {
    std::cout << "log: " << log.u8string() << " (scrambled; readable copy: " << plain_log.u8string() << ")\n";
  } else {
    std::cout << "log: " << log.u8string() << " (scrambled)\n";
    std::cerr << "qlx_merge: no readable copy of the log: " << log_error << "\n";
  }
  tellWhy(result, readable ? readFile(plain_log) : std::string(), readable ? plain_log : log);
  if (result == 1) {
    if (merge.get_has_first_global_shift()) {
      const Eigen::Vector3d shift = merge.get_global_shift();
      std::cout << std::setprecision(17) << "global shift: " << shift.x() << " " << shift.y() << " " << shift.z()
                << "\n";
    }
    // The vectors hold the run's final order; indices tell which data set sits where.
    for (std::size_t k = 0; k < containers.size(); ++k)
      std::cout << "output LAS " << indices[k] << ": " << ql::common::wideToUtf8(clouds[k]) << "\n"
                << "output container " << indices[k] << ": " << ql::common::wideToUtf8(containers[k]) << "\n";
  }
  std::error_code ec;
  if (options.keep_work)
    std::cout << "work folder: " << work.root.u8string() << "\n";
  else
    fs::remove_all(work.root, ec);
  return report(result);
}
