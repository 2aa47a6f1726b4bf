// Helpers of the factor-graph tests: a Python oracle fed one JSON input and
// answering with whitespace-separated numbers, and pose comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "PoseMath.h"
#include "gtsam/Pose3.h"
#include "ql_test/PythonOracle.h"

namespace gtsam_test {

// Runs `script` (numpy, scipy and json imported; the input parsed as `data`)
// and returns the numbers it wrote to out.txt; empty with a test failure when
// the script failed.
inline std::vector<double> runOracle(const std::string& inputJson, const std::string& script) {
  ql_test::PythonOracle oracle;
  std::ofstream(oracle.path("in.json")) << inputJson;
  const std::string prelude =
      "import json, numpy as np, scipy\n"
      "from scipy.spatial.transform import Rotation\n"
      "data = json.load(open('in.json'))\n"
      "def emit(values):\n"
      "    open('out.txt', 'w').write(' '.join(repr(float(v)) for v in np.ravel(values)))\n";
  if (oracle.run(prelude + script) != 0) {
    ADD_FAILURE() << "oracle failed:\n"
                  << oracle.log();
    return {};
  }
  std::ifstream in(oracle.path("out.txt"));
  return std::vector<double>(std::istream_iterator<double>(in), std::istream_iterator<double>());
}

// Numbers as a JSON array, written with all their digits.
inline std::string jsonArray(const std::vector<double>& values) {
  std::ostringstream out;
  out.precision(17);
  out << '[';
  for (std::size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << values[i];
  out << ']';
  return out.str();
}

// Translation distance and rotation angle between two poses.
inline double translationGap(const gtsam::Pose3& a, const gtsam::Pose3& b) {
  return (a.translation() - b.translation()).norm();
}
inline double rotationGap(const gtsam::Pose3& a, const gtsam::Pose3& b) {
  return gtsam::detail::local(gtsam::detail::toPoseT(a), gtsam::detail::toPoseT(b)).head<3>().norm();
}

}  // namespace gtsam_test
