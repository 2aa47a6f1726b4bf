/*
 * Checks the console capture end to end on real descriptors and files, then the folder size
 * helpers. The first test puts a file in the terminal's place on descriptor 1, mixes several ways
 * of printing, and compares both files and the observed lines with the exact text expected. The
 * fixture gives the capture tests an empty folder and removes it afterwards.
 */
#include "driver_support/ConsoleCapture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "driver_support/CommandLine.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ConsoleCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders.
    dir_ = fs::temp_directory_path() / ("console_capture_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Descriptor 1 is a file standing for the terminal while the capture runs;
// printf, iostream and raw writes of "the library" go to the log file, the
// driver's own lines to the terminal, in their order.
TEST_F(ConsoleCaptureTest, LibraryOutputGoesToTheLogAndTheDriversLinesToTheTerminal) {
  const fs::path terminal = dir_ / "terminal.txt";
  const fs::path log = dir_ / "job.log";
  // Text the test framework has buffered must go out now, or it would end up in the terminal file.
  std::fflush(stdout);
  std::cout.flush();
  const int saved = ::dup(1);
  const int terminal_fd = ::open(terminal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(terminal_fd, 0);
  ::dup2(terminal_fd, 1);
  ::close(terminal_fd);
  std::vector<std::string> observed;
  std::string error;
  // Checked only after descriptor 1 is restored: an ASSERT returns from the test at once, and the
  // failure report would then go to the file.
  bool started = false;
  {
    // The inner scope ends the capture before the files are read, so its destructor has put
    // descriptor 1 back by then.
    ql::driver::ConsoleCapture capture;
    capture.out() << "job: first\n";
    started = capture.start(
        log, false, [&](const std::string& line) { observed.push_back(line); }, error);
    if (started) {
      // The log keeps the "\r", while the observer gets the line without it.
      std::printf("> no aim file_type in qldata file\r\n");
      std::cout << "process = 5" << std::endl;
      ::write(1, "raw line\n", 9);
      capture.out() << "progress: 50 % odometry\n";
      // Sent through the captured descriptor, so it is expected among the observed lines too.
      capture.log("driver note");
      std::printf("after the note, no line end");
      capture.stop();
      // After stop() this goes straight to the log, right behind the unfinished line, and the
      // observer does not see it.
      std::printf("printed at exit\n");
      capture.out() << "end: finish\n";
    }
  }
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ASSERT_TRUE(started) << error;
  EXPECT_EQ(readFile(terminal), "job: first\nprogress: 50 % odometry\nend: finish\n");
  EXPECT_EQ(readFile(log),
            "> no aim file_type in qldata file\r\nprocess = 5\nraw line\ndriver note\n"
            "after the note, no line endprinted at exit\n");
  // The observer saw each line as it came, without its line end; the last
  // one when the capture stopped.
  EXPECT_EQ(observed, (std::vector<std::string>{"> no aim file_type in qldata file", "process = 5", "raw line",
                                                "driver note", "after the note, no line end"}));
}

TEST_F(ConsoleCaptureTest, AnUnopenableLogFileLeavesTheOutputAsItWas) {
  ql::driver::ConsoleCapture capture;
  std::string error;
  // Opening a log creates the file but not its folder, so the absent "missing" folder makes
  // start() fail.
  EXPECT_FALSE(capture.start(dir_ / "missing" / "job.log", false, {}, error));
  EXPECT_NE(error.find("missing/job.log"), std::string::npos) << error;
  EXPECT_FALSE(capture.capturing());
}

TEST(DriverFolders, SizesAndTheirText) {
  const fs::path dir = fs::temp_directory_path() / ("folder_size_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the size is taken.
  std::ofstream(dir / "a", std::ios::binary) << std::string(1000, 'a');
  std::ofstream(dir / "sub" / "b", std::ios::binary) << std::string(234, 'b');
  fs::create_symlink(dir / "a", dir / "link");  // not counted twice
  // 1000 + 234 bytes; following the link would give 2234.
  EXPECT_EQ(ql::driver::folderSize(dir), 1234u);
  EXPECT_EQ(ql::driver::folderSize(dir / "absent"), 0u);
  fs::remove_all(dir);
  // 999 is the last value in plain bytes; below ten units one decimal is shown, from ten on none.
  const struct {
    std::uintmax_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"}, {999, "999 B"}, {1234, "1.2 kB"}, {75'000'000, "75 MB"}, {2'100'000'000, "2.1 GB"}};
  for (const auto& c : cases) EXPECT_EQ(ql::driver::sizeText(c.bytes), c.text) << c.bytes;
}

}  // namespace
