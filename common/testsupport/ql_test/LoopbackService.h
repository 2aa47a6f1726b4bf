// A loopback service of the tests: a Python script run by Debian's python3
// that binds 127.0.0.1 on a free port and prints the port on its first line
// of output. Started with the given arguments, stopped (killed) with the
// object.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ql_test/RunCommand.h"

namespace ql_test {

class LoopbackService {
 public:
  // Runs /usr/bin/python3 <script> <args...>. port() is 0 when it did not
  // start.
  LoopbackService(const std::filesystem::path& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{kPython, script.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (const std::string& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned = ::posix_spawn(&pid_, cargs[0], &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    // The port line; bounded so that a script that fails to start cannot
    // hang the test (it normally arrives within a fraction of a second).
    std::string line;
    pollfd fd{out[0], POLLIN, 0};
    char c = 0;
    while (line.find('\n') == std::string::npos && ::poll(&fd, 1, 30000) > 0 && ::read(out[0], &c, 1) == 1)
      line.push_back(c);
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  ~LoopbackService() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A loopback service that logs every request it gets as one JSON line in a
// file of its own (given to the script as --log), removed with the object.
class LoggedLoopbackService {
 public:
  LoggedLoopbackService(const std::filesystem::path& script, const std::string& logStem,
                        const std::vector<std::string>& args)
      : log_(freshPath(logStem, ".log")) {
    std::vector<std::string> all{"--log", log_.string()};
    all.insert(all.end(), args.begin(), args.end());
    service_ = std::make_unique<LoopbackService>(script, all);
  }
  ~LoggedLoopbackService() {
    service_.reset();
    std::error_code ec;
    std::filesystem::remove(log_, ec);
  }
  LoggedLoopbackService(const LoggedLoopbackService&) = delete;
  LoggedLoopbackService& operator=(const LoggedLoopbackService&) = delete;

  int port() const { return service_->port(); }
  std::string baseUrl(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port());
  }
  const std::filesystem::path& logPath() const { return log_; }
  // The logged requests, one JSON text each, in arrival order.
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
    return lines;
  }
  // The whole log as one text.
  std::string logText() const {
    std::ifstream in(log_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // <temporary folder>/<stem>_<process>_<n><extension>, not existing.
  static std::filesystem::path freshPath(const std::string& stem, const std::string& extension) {
    static std::atomic<int> counter{0};
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 (stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + extension);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return path;
  }

 private:
  std::filesystem::path log_;
  std::unique_ptr<LoopbackService> service_;
};

// The test services' scripts in the checkout (QL_SAMPLES_DIR is
// <checkout>/data/samples): the path below the checkout's root.
inline std::filesystem::path checkoutScript(const std::filesystem::path& relative) {
  const char* samples = std::getenv("QL_SAMPLES_DIR");
  return std::filesystem::path(samples ? samples : ".") / ".." / ".." / relative;
}

}  // namespace ql_test
