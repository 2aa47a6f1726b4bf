// The loopback object store of the tests (tools/oracles/object_store.py):
// started with the given options, stopped with the object. It stores the
// uploads below root() and logs every request as a JSON line in logPath().
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ql_test/LoopbackService.h"

namespace ql_test {

class ObjectStore {
 public:
  // The script of the checkout (QL_SAMPLES_DIR is <checkout>/data/samples).
  static std::filesystem::path script() { return checkoutScript("tools/oracles/object_store.py"); }

  // Starts the store with the options (e.g. {"--secret-id", "id", "--mode",
  // "403"}); a root folder and a log file of its own are added. port() is 0
  // when it did not start.
  explicit ObjectStore(const std::vector<std::string>& options = {})
      : root_(LoggedLoopbackService::freshPath("object_store", "")) {
    std::error_code ec;
    std::filesystem::create_directories(root_, ec);
    std::vector<std::string> args{"--root", root_.string()};
    args.insert(args.end(), options.begin(), options.end());
    service_ = std::make_unique<LoggedLoopbackService>(script(), "object_store", args);
  }
  ~ObjectStore() {
    service_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ObjectStore(const ObjectStore&) = delete;
  ObjectStore& operator=(const ObjectStore&) = delete;

  int port() const { return service_->port(); }
  // "127.0.0.1:<port>", the form of the kit's DestDomain.
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port()); }
  // Where the store keeps <bucket>/<key>.
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path objectPath(const std::string& bucket, const std::string& key) const { return root_ / bucket / key; }
  const std::filesystem::path& logPath() const { return service_->logPath(); }
  std::vector<std::string> logLines() const { return service_->logLines(); }
  std::string logText() const { return service_->logText(); }

 private:
  std::filesystem::path root_;
  std::unique_ptr<LoggedLoopbackService> service_;
};

}  // namespace ql_test
