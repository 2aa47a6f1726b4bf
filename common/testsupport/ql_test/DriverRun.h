// Runs a command-line driver as a user does, for the drivers' end-to-end
// tests: standard output and standard error in one pipe, read line by line,
// and optionally one SIGINT once the driver has printed a progress line
// ("progress: N %") of at least a given percentage.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace ql_test {

struct DriverOutcome {
  int exit_code = -1;
  std::string output;
};

// argv[0] is the program's path. With interrupt_at negative no signal is sent.
inline DriverOutcome runDriver(const std::vector<std::string>& args, int interrupt_at = -1) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(pipe_fds[1]);
  DriverOutcome o;
  FILE* in = ::fdopen(pipe_fds[0], "r");
  char buffer[4096];
  bool sent = false;
  const std::regex progress("^progress: ([0-9]+) %");
  while (std::fgets(buffer, sizeof buffer, in)) {
    const std::string line = buffer;
    o.output += line;
    std::smatch m;
    if (!sent && interrupt_at >= 0 && std::regex_search(line, m, progress) && std::stoi(m[1]) >= interrupt_at) {
      ::kill(pid, SIGINT);
      sent = true;
    }
  }
  std::fclose(in);
  int status = 0;
  ::waitpid(pid, &status, 0);
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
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
