// Helpers of the fisheye library's tests: pictures whose pixels name their
// own position, standard-output capture, a working folder for "ret.jpg", and
// a fresh process of this test executable.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "CoordinatePicture.h"
#include "ql_lensflatten/corrector.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"

// The tests reach the private mappings of corrector through this friend.
struct correctorTestPeer {
  static cv::Mat heavenAndEarthCorrect(const cv::Mat& picture, cv::Point c, int R, double g, CorrectType type) {
    return corrector::heavenAndEarthCorrect(picture, c, R, g, type);
  }
  static double getPhi(double x) { return corrector::getPhi(x); }
};

namespace lens_test {

// The decoding as Python source, for the oracles.
inline const char* const kPythonDecode = R"(
import numpy as np
def decode(img):
    b = img[:, :, 0].astype(np.int64); g = img[:, :, 1].astype(np.int64); r = img[:, :, 2].astype(np.int64)
    reached = (b | g | r) != 0
    x = (b | ((r & 15) << 8)) - 1
    y = (g | ((r >> 4) << 8)) - 1
    return reached, x, y
)";

// What fn wrote on standard output.
inline std::string captureStdout(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

inline int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Runs the test in a fresh temp folder as working directory (the
// heaven-and-earth unfoldings write "ret.jpg" there) and goes back after.
class ScopedWorkDir {
 public:
  ScopedWorkDir() : dir_("lens_cwd"), previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path);
  }
  ~ScopedWorkDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }
  const std::filesystem::path& path() const { return dir_.path; }

 private:
  test_support::TempDir dir_;
  std::filesystem::path previous_;
};

// Child tests do their work only inside a fresh process started by
// runChildTest, which sets this variable to the folder they exchange files in.
inline const char* const kChildDirVariable = "QL_LENS_CHILD_DIR";

inline const char* childDir() { return std::getenv(kChildDirVariable); }

// Runs one test of this executable in a fresh process (nothing of this
// process's state, such as corrector::counter, carries over).
inline ql_test::CommandResult runChildTest(const std::string& testName, const std::filesystem::path& exchangeDir) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  ::setenv(kChildDirVariable, exchangeDir.c_str(), 1);
  ql_test::CommandResult r = ql_test::runCommand({self, "--gtest_filter=" + testName});
  ::unsetenv(kChildDirVariable);
  return r;
}

}  // namespace lens_test
