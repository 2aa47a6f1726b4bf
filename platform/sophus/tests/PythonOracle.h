// Runs a Python script under Debian's interpreter (which has numpy and scipy)
// in a fresh temporary folder; tests exchange data with it through files.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

class PythonOracle {
 public:
  PythonOracle() {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("sophus_oracle_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
  }
  ~PythonOracle() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  // Returns the interpreter's exit status; the script runs inside the folder.
  int run(const std::string& script) const {
    {
      std::ofstream out(path("oracle.py"));
      out << script;
    }
    const std::string cmd = "cd '" + dir_.string() + "' && /usr/bin/python3 oracle.py > oracle.log 2>&1";
    return std::system(cmd.c_str());
  }

 private:
  std::filesystem::path dir_;
};
