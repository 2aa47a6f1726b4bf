// The loopback object store of the tests (tools/oracles/object_store.py):
// started with the given options, stopped with the object. It stores the
// uploads below root() and logs every request as a JSON line in logPath().
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ql_test/LoopbackService.h"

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
    std::vector<std::string> args{"--root", root_.string(), "--log", log_.string()};
    args.insert(args.end(), options.begin(), options.end());
    service_ = std::make_unique<LoopbackService>(script(), args);
  }
  ~ObjectStore() {
    service_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    std::filesystem::remove(log_, ec);
  }
  ObjectStore(const ObjectStore&) = delete;
  ObjectStore& operator=(const ObjectStore&) = delete;

  int port() const { return service_->port(); }
  // "127.0.0.1:<port>", the form of the kit's DestDomain.
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port()); }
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
  std::filesystem::path root_;
  std::filesystem::path log_;
  std::unique_ptr<LoopbackService> service_;
};

}  // namespace ql_test
