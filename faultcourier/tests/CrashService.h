#pragma once
// The loopback crash-record service of these tests (crash_service.py beside
// this file): started in a mode, stopped with the object; every POST is a
// JSON line in logPath().
#include <filesystem>
#include <string>
#include <vector>

#include "ql_test/LoopbackService.h"

namespace faultcourier_test {

class CrashService : public ql_test::LoggedLoopbackService {
 public:
  static std::filesystem::path script() { return ql_test::checkoutScript("faultcourier/tests/crash_service.py"); }

  explicit CrashService(const std::string& mode = "code0", const std::vector<std::string>& options = {})
      : LoggedLoopbackService(script(), "crash_service", withMode(mode, options)) {}

 private:
  static std::vector<std::string> withMode(const std::string& mode, const std::vector<std::string>& options) {
    std::vector<std::string> args{"--mode", mode};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }
};

}  // namespace faultcourier_test
