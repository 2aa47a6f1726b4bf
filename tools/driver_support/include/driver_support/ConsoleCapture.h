// What the drivers do with standard output while a library runs a job: the
// library's lines (printf, iostream, spdlog console sinks) are taken off file
// descriptor 1 into the driver's log file, and the driver keeps writing its
// own lines to the terminal through out(). With echo on, the captured lines
// go to standard error as well; an observer sees each captured line as it
// arrives (the SLAM driver reads the job's phases from them).
//
// One capture per process: it moves descriptor 1 itself.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace ql::driver {

class ConsoleCapture {
 public:
  using LineObserver = std::function<void(const std::string& line)>;

  // Keeps a copy of the real standard output for out().
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // The driver's own lines: the real standard output, whatever descriptor 1
  // is. Each line end is written through at once.
  std::ostream& out();
  // The descriptor behind out(), for isatty.
  int outDescriptor() const;

  // Appends to `log_file` (created when missing) everything written to
  // descriptor 1 from now on. False with a message when the file cannot be
  // opened; descriptor 1 is then left as it was.
  bool start(const std::filesystem::path& log_file, bool echo_to_stderr, LineObserver observer, std::string& error);
  // Waits until every captured byte is in the log file (and echoed), then
  // points descriptor 1 at the log file itself, so that what the libraries
  // print later (destructors at exit) lands there too. Safe to call twice.
  void stop();
  bool capturing() const;

  // A line of the driver's own into the log file (it goes through descriptor
  // 1 like the library's lines, so the order is kept).
  void log(const std::string& line);
  // Text of the driver's into the log file as it is (no line end added).
  void logText(const std::string& text);

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace ql::driver
