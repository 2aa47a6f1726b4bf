// Where the tests find the bundled sample data (data/samples/ in the checkout).
// CTest passes the folder in QL_SAMPLES_DIR, so no compile command carries the
// checkout's path and the compiler cache hits across clones.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace ql_test {

// The sample folder with a trailing '/'; throws when QL_SAMPLES_DIR is unset
// (a test binary run by hand outside CTest must be given it).
inline std::string samplesDir() {
  const char* dir = std::getenv("QL_SAMPLES_DIR");
  if (!dir || !*dir)
    throw std::runtime_error("QL_SAMPLES_DIR is not set: run the tests through ctest or point it at data/samples");
  std::string s(dir);
  if (s.back() != '/') s += '/';
  return s;
}

}  // namespace ql_test
