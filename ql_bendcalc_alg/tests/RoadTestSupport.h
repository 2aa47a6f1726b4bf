// Shared by the road-geometry tests: the python oracle beside them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ql_test/RunCommand.h"

namespace road_test {

inline std::filesystem::path oracleScript() {
  const char* dir = std::getenv("QL_BENDCALC_TESTS_DIR");
  return std::filesystem::path(dir ? dir : ".") / "road_oracle.py";
}

// Runs the oracle in `mode` over `file`; fails the test with its report.
inline void expectOracleAgrees(const std::string& mode, const std::filesystem::path& file) {
  const ql_test::CommandResult r = ql_test::runPython(oracleScript(), {mode, file.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  if (!r.out.empty()) std::cout << r.out;
}

}  // namespace road_test
