#pragma once
// The loopback crash-record service of these tests (crash_service.py beside
// this file): started in a mode, stopped with the object; every POST is a
// JSON line in logPath().
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ql_test/LoopbackService.h"

namespace faultcourier_test {

class CrashService {
 public:
  static std::filesystem::path script() {
    const char* samples = std::getenv("QL_SAMPLES_DIR");
    return std::filesystem::path(samples ? samples : ".") / ".." / ".." / "faultcourier" / "tests" / "crash_service.py";
  }

  explicit CrashService(const std::string& mode = "code0", const std::vector<std::string>& options = {}) {
    static std::atomic<int> counter{0};
    log_ = std::filesystem::temp_directory_path() /
           ("crash_service_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".log");
    std::error_code ec;
    std::filesystem::remove(log_, ec);
    std::vector<std::string> args{"--mode", mode, "--log", log_.string()};
    args.insert(args.end(), options.begin(), options.end());
    service_ = std::make_unique<ql_test::LoopbackService>(script(), args);
  }
  ~CrashService() {
    service_.reset();
    std::error_code ec;
    std::filesystem::remove(log_, ec);
  }
  CrashService(const CrashService&) = delete;
  CrashService& operator=(const CrashService&) = delete;

  int port() const { return service_->port(); }
  std::string baseUrl(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port());
  }
  const std::filesystem::path& logPath() const { return log_; }
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
    return lines;
  }

 private:
  std::filesystem::path log_;
  std::unique_ptr<ql_test::LoopbackService> service_;
};

}  // namespace faultcourier_test
