// The loopback coordinate service of the tests (tools/oracles/
// coordinate_service.py, run by Debian's python3): started with the given
// options, its port read from its first line of output, stopped with the
// object. Every request it gets is a JSON line in logPath().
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
#include <string>
#include <vector>

#include "ql_test/RunCommand.h"

namespace ql_test {

class CoordinateService {
 public:
  // The script of the checkout (QL_SAMPLES_DIR is <checkout>/data/samples).
  static std::filesystem::path script() {
    const char* samples = std::getenv("QL_SAMPLES_DIR");
    return std::filesystem::path(samples ? samples : ".") / ".." / ".." / "tools" / "oracles" / "coordinate_service.py";
  }

  // Starts the service with the options (e.g. {"--mode", "silent"}); a log
  // file of its own is added. port() is 0 when it did not start.
  explicit CoordinateService(const std::vector<std::string>& options = {}) {
    static std::atomic<int> counter{0};
    log_ = std::filesystem::temp_directory_path() /
           ("coordinate_service_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".log");
    std::filesystem::remove(log_);
    std::vector<std::string> argv{kPython, script().string(), "--log", log_.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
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
  ~CoordinateService() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove(log_, ec);
  }
  CoordinateService(const CoordinateService&) = delete;
  CoordinateService& operator=(const CoordinateService&) = delete;

  int port() const { return port_; }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& logPath() const { return log_; }
  // The logged requests, one JSON text each, in arrival order.
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
    return lines;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path log_;
};

}  // namespace ql_test
