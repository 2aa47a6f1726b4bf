// The loopback object store of the tests (tools/oracles/object_store.py, run
// by Debian's python3): started with the given options, its port read from
// its first line of output, stopped with the object. It stores the uploads
// below root() and logs every request as a JSON line in logPath().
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
#include <string>
#include <vector>

#include "ql_test/RunCommand.h"

namespace ql_test {

class ObjectStore {
 public:
  // The script of the checkout (QL_SAMPLES_DIR is <checkout>/data/samples).
  static std::filesystem::path script() {
    const char* samples = std::getenv("QL_SAMPLES_DIR");
    return std::filesystem::path(samples ? samples : ".") / ".." / ".." / "tools" / "oracles" / "object_store.py";
  }

  // Starts the store with the options (e.g. {"--secret-id", "id", "--mode",
  // "403"}); a root folder and a log file of its own are added. port() is 0
  // when it did not start.
  explicit ObjectStore(const std::vector<std::string>& options = {}) {
    static std::atomic<int> counter{0};
    const std::string stem = "object_store_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    root_ = std::filesystem::temp_directory_path() / stem;
    log_ = std::filesystem::temp_directory_path() / (stem + ".log");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    std::filesystem::remove(log_, ec);
    std::filesystem::create_directories(root_, ec);
    std::vector<std::string> argv{kPython, script().string(), "--root", root_.string(), "--log", log_.string()};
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
  ~ObjectStore() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    std::filesystem::remove(log_, ec);
  }
  ObjectStore(const ObjectStore&) = delete;
  ObjectStore& operator=(const ObjectStore&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>", the form of the kit's DestDomain.
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  // Where the store keeps <bucket>/<key>.
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path objectPath(const std::string& bucket, const std::string& key) const { return root_ / bucket / key; }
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

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path root_;
  std::filesystem::path log_;
};

}  // namespace ql_test
