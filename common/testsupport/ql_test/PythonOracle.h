// A Python oracle run in a scratch folder of its own: the test writes its
// inputs there (path()), runs a script inside the folder and reads what the
// script wrote back. The folder goes with the object.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "ql_test/RunCommand.h"

namespace ql_test {

class PythonOracle {
 public:
  PythonOracle() {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("ql_oracle_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~PythonOracle() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PythonOracle(const PythonOracle&) = delete;
  PythonOracle& operator=(const PythonOracle&) = delete;

  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  // Exit code of the script, run as oracle.py inside the folder.
  int run(const std::string& script) {
    std::ofstream(path("oracle.py")) << script;
    const CommandResult r = runPython("oracle.py", {}, dir_);
    log_ = r.out + r.err;
    return r.exitCode;
  }
  // What the last run wrote on standard output and standard error.
  const std::string& log() const { return log_; }

 private:
  std::filesystem::path dir_;
  std::string log_;
};

}  // namespace ql_test
