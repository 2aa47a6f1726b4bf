// The loopback coordinate service of the tests (tools/oracles/
// coordinate_service.py, run by Debian's python3): started with the given
// options, its port read from its first line of output, stopped with the
// object. Every request it gets is a JSON line in logPath().
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ql_test/LoopbackService.h"

namespace ql_test {

class CoordinateService : public LoggedLoopbackService {
 public:
  static std::filesystem::path script() { return checkoutScript("tools/oracles/coordinate_service.py"); }

  // Starts the service with the options (e.g. {"--mode", "silent"}); a log
  // file of its own is added. port() is 0 when it did not start.
  explicit CoordinateService(const std::vector<std::string>& options = {})
      : LoggedLoopbackService(script(), "coordinate_service", options) {}
};

}  // namespace ql_test
