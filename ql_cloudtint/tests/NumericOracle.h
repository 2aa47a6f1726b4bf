#pragma once
// Numbers through a Python oracle: the inputs go to the script as one
// argument (sys.argv[1], numbers separated by spaces, printed exactly), the
// script prints its results separated by white space.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ql_test/RunCommand.h"

namespace cloudtint_test {

inline std::vector<double> runNumericOracle(const std::string& script, const std::vector<double>& inputs) {
  std::string args;
  char number[40];
  for (double v : inputs) {
    std::snprintf(number, sizeof number, "%.17g ", v);
    args += number;
  }
  const ql_test::CommandResult r =
      ql_test::runPythonCode("import sys\nimport numpy as np\nargs = np.array([float(v) for v in sys.argv[1].split()])\n" +
                                 script,
                             {args});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<double> out;
  std::istringstream in(r.out);
  double v = 0.0;
  while (in >> v)
    out.push_back(v);
  return out;
}

}  // namespace cloudtint_test
