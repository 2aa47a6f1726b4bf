// Runs a program of the build as a child process for the benches that time
// whole command-line jobs.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct ChildRun {
  int status = -1;  // exit code; -1 when a signal ended the child
  int signal = 0;   // the signal that ended the child (9 from the kernel's OOM killer, say)
  double wall_s = 0.0;
  double user_s = 0.0;
  double sys_s = 0.0;
  double cpu_s = 0.0;  // user_s + sys_s
  double peak_mib = 0.0;
  long minor_faults = 0;    // page faults served without I/O (first touch of new memory, mostly)
  long invol_switches = 0;  // times the kernel took a core away from the child's threads
};

// Runs the program with its output into log; wall time, user and system CPU
// time, peak resident memory, minor page faults and involuntary context
// switches of the child.
inline ChildRun run_child(const std::vector<std::string>& args, const std::filesystem::path& log) {
  ChildRun r;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return r;
  struct rusage usage {};
  int status = 0;
  ::wait4(pid, &status, 0, &usage);
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.user_s = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6;
  r.sys_s = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
  r.cpu_s = r.user_s + r.sys_s;
  r.peak_mib = usage.ru_maxrss / 1024.0;
  r.minor_faults = usage.ru_minflt;
  r.invol_switches = usage.ru_nivcsw;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return r;
}

// Generates the benches' RTK street set into `out` with the build's
// qlx_survey: a K7 street walk of 120 s in its own frame, RTK rows with 1 cm
// of noise, 8400 points per scan. Its log goes to `log`.
inline ChildRun make_rtk_street_set(const std::filesystem::path& bin, const std::filesystem::path& out,
                                    const std::filesystem::path& log) {
  return run_child({(bin / "qlx_survey").string(), "results", "--out", out.string(), "--model", "K7", "--preset",
                    "street", "--frame", "own", "--rtk", "--rtk-noise", "0.01", "--span", "0:120", "--points", "8400",
                    "--threads", "2"},
                   log);
}

}  // namespace bench
