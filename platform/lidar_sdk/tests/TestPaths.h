/*
 * Gives each TempDir in a process its own folder, named from the process id and a running number.
 */
#pragma once
#include <filesystem>
#include <string>

#include <unistd.h>

// A fresh folder under the system temp folder, removed with the object.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    path = std::filesystem::temp_directory_path() /
           ("ql_lidar_sdk_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    // The error_code form reports a failed removal without throwing, which in a destructor would
    // end the program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
  static int& counter() {
    static int n = 0;
    return n;
  }
};
