#pragma once
// Helpers of the batch colouring driver's tests: a fixed clock, the working
// folder of a block, and standard streams fed or read by a test.
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>

#include "ql_cloudtint/PressTestTool.h"

namespace press_test {

inline std::tm localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

inline cloudtint::Press_test_tool::LocalClock fixedClock(const std::tm& t) {
  return [t] { return t; };
}

// A configuration path that names a folder: the driver is built without a
// word on the console.
inline std::string anyFolder() { return std::filesystem::temp_directory_path().string(); }

// Runs the block's code inside `folder`; the previous working folder comes
// back at its end.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// Standard input read from a pipe holding `text` while the object lives.
class PipedStdin {
 public:
  explicit PipedStdin(const std::string& text) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    saved_ = ::dup(0);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    std::cin.clear();
    ::clearerr(stdin);
  }
  ~PipedStdin() {
    // What the reader left in the stream's buffer must not reach later reads.
    ::__fpurge(stdin);
    ::clearerr(stdin);
    std::cin.clear();
    ::dup2(saved_, 0);
    ::close(saved_);
  }
  PipedStdin(const PipedStdin&) = delete;
  PipedStdin& operator=(const PipedStdin&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace press_test
