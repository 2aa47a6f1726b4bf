// Runs a command-line driver as a user does, for the drivers' end-to-end
// tests: standard output and standard error read line by line as they come,
// into one text in their order of arrival and standard output also on its own,
// and optionally one or more SIGINTs, each sent once the driver has printed a
// given line, with the time each took to show its effect. A run may also be
// given a file size limit, so that the driver's large outputs fail to write
// as on a full disk.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace ql_test {

// One SIGINT of a run. It is sent once the driver has printed a progress line
// ("progress: N %") of at least at_progress percent or, with at_progress
// negative, a line that contains after_text; either line must come after the
// previous SIGINT was sent. It has taken effect when the driver prints a line
// that contains effect or, with effect empty, when the driver has exited.
struct Interrupt {
  int at_progress = -1;
  std::string after_text;
  std::string effect;
};

struct DriverOutcome {
  int exit_code = -1;
  std::string output;           // standard output and standard error, line by line
  std::string standard_output;  // standard output alone
  // Per interrupt asked for: the steady-clock seconds from sending it to its
  // effect, negative when it was not sent or its effect was never seen; and
  // how much of output had arrived when it was sent (npos: not sent), so a
  // test can tell what the driver had printed before the signal.
  std::vector<double> latencies;
  std::vector<std::size_t> sent_after;
};

// argv[0] is the program's path. With file_size_limit above 0, no file the
// driver writes grows beyond that many bytes: a write past it fails with
// EFBIG ("File too large"), SIGXFSZ being ignored.
inline DriverOutcome runDriver(const std::vector<std::string>& args, const std::vector<Interrupt>& interrupts,
                               rlim_t file_size_limit = 0) {
  using Clock = std::chrono::steady_clock;
  int out_fds[2];
  int err_fds[2];
  if (::pipe(out_fds) != 0) return {};
  if (::pipe(err_fds) != 0) {
    ::close(out_fds[0]);
    ::close(out_fds[1]);
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_fds[1], 1);
    ::dup2(err_fds[1], 2);
    for (const int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1]}) ::close(fd);
    if (file_size_limit > 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{file_size_limit, file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out_fds[1]);
  ::close(err_fds[1]);
  DriverOutcome o;
  o.latencies.assign(interrupts.size(), -1.0);
  o.sent_after.assign(interrupts.size(), std::string::npos);
  std::vector<Clock::time_point> sent_at;
  const auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
  const std::regex progress("^progress: ([0-9]+) %");
  const auto take_line = [&](const std::string& line) {
    for (std::size_t i = 0; i < sent_at.size(); ++i)
      if (o.latencies[i] < 0 && !interrupts[i].effect.empty() && line.find(interrupts[i].effect) != std::string::npos)
        o.latencies[i] = since(sent_at[i]);
    if (sent_at.size() == interrupts.size()) return;
    const Interrupt& next = interrupts[sent_at.size()];
    std::smatch m;
    const bool due = next.at_progress >= 0
                         ? std::regex_search(line, m, progress) && std::stoi(m[1]) >= next.at_progress
                         : line.find(next.after_text) != std::string::npos;
    if (!due) return;
    o.sent_after[sent_at.size()] = o.output.size();
    sent_at.push_back(Clock::now());
    ::kill(pid, SIGINT);
  };
  // Read as it arrives, not through a stdio buffer, so that output holds
  // everything the driver had written up to the last read when a signal goes.
  // Each stream keeps its own unfinished line; whole lines join the output.
  std::string pending[2];
  pollfd fds[2] = {{out_fds[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}};
  const auto take_text = [&](int stream, const std::string& text) {
    if (stream == 0) o.standard_output += text;
    pending[stream] += text;
    std::size_t start = 0;
    for (std::size_t end; (end = pending[stream].find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = pending[stream].substr(start, end + 1 - start);
      o.output += line;
      take_line(line);
    }
    pending[stream].erase(0, start);
  };
  char buffer[4096];
  for (int open_streams = 2; open_streams > 0;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int stream = 0; stream < 2; ++stream) {
      if (fds[stream].fd < 0 || fds[stream].revents == 0) continue;
      const ssize_t n = ::read(fds[stream].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[stream].fd);
        fds[stream].fd = -1;
        --open_streams;
        continue;
      }
      take_text(stream, std::string(buffer, static_cast<std::size_t>(n)));
    }
  }
  for (std::string& rest : pending)
    if (!rest.empty()) {
      o.output += rest;
      take_line(rest);
    }
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (std::size_t i = 0; i < sent_at.size(); ++i)
    if (interrupts[i].effect.empty()) o.latencies[i] = since(sent_at[i]);
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

// With interrupt_at negative no signal is sent; else one SIGINT once the
// driver has printed a progress line of at least that percentage.
inline DriverOutcome runDriver(const std::vector<std::string>& args, int interrupt_at = -1) {
  std::vector<Interrupt> interrupts;
  if (interrupt_at >= 0) interrupts.push_back({interrupt_at, {}, {}});
  return runDriver(args, interrupts);
}

// The lines of `text` that belong in a job's log, not on a driver's standard
// output: lines of the libraries' loggers ("[2026-12-19 11:54:00.298] [QLSLAM]
// [info] ..."), of the SLAM library's own prefix ("[WEMBO][INFO] ..."), the
// container library's printed lines ("> no aim file_type in qldata file") and
// the stitcher's "process = N".
inline std::vector<std::string> jobLogLinesIn(const std::string& text) {
  static const std::regex logger("^\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]+\\] \\[");
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (std::regex_search(line, logger) || line.rfind("[WEMBO]", 0) == 0 || line.rfind("> ", 0) == 0 ||
        line.find("no aim file_type") != std::string::npos || line.find("process = ") != std::string::npos)
      found.push_back(line);
    start = end + 1;
  }
  return found;
}

// The value of the first line "<key>: <value>" of a driver's output.
inline std::string outputValue(const std::string& output, const std::string& key) {
  const std::string text = "\n" + output;
  const auto at = text.find("\n" + key + ": ");
  if (at == std::string::npos) return {};
  const auto begin = at + key.size() + 3;
  return text.substr(begin, text.find('\n', begin) - begin);
}

}  // namespace ql_test
