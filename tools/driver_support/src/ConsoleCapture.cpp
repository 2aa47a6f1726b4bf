/*
 * Splits a program's standard output in two: what is printed to descriptor 1 goes through a pipe
 * to a log file, while the driver's own lines keep a copy of the original descriptor. start() puts
 * the pipe on descriptor 1 and runs a reader thread, which writes the log, echoes if asked and
 * hands lines to the observer. stop() points descriptor 1 at the log and joins the reader; the
 * destructor brings the original output back. Standard streams are flushed before each switch, so
 * buffered text lands on the side where it was printed.
 */
#include "driver_support/ConsoleCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <thread>

namespace ql::driver {

namespace {

// write may take only part of the data, so this goes on from where it stopped. An interrupted call
// is repeated; a result of 0 counts as failure, which rules out an endless loop.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// An output buffer on a descriptor that writes through at each line end, so
// the driver's lines and the bar's redraws appear at once.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}
  void setDescriptor(int fd) { fd_ = fd; }

 protected:
  // The buffer sets no put area, so single characters arrive here and strings in xsputn().
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    pending_ += static_cast<char>(c);
    if (c == '\n') sync();
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<std::size_t>(n));
    if (std::memchr(s, '\n', static_cast<std::size_t>(n)) != nullptr) sync();
    return n;
  }
  int sync() override {
    if (pending_.empty()) return 0;
    const bool ok = fd_ >= 0 && writeAll(fd_, pending_.data(), pending_.size());
    // Cleared after a failed write too, so the text is dropped and cannot pile up.
    pending_.clear();
    return ok ? 0 : -1;
  }

 private:
  int fd_;
  std::string pending_;
};

void flushStandardStreams() {
  std::cout.flush();
  std::clog.flush();
  std::fflush(stdout);
}

}  // namespace

struct ConsoleCapture::Private {
  int real_out = -1;  // copy of the descriptor 1 the program started with
  DescriptorBuffer buffer{-1};
  std::ostream out{&buffer};
  int log_fd = -1;
  int pipe_write = -1;
  int pipe_read = -1;
  bool echo = false;
  LineObserver observer;
  std::thread reader;
  std::mutex log_mutex;
  std::string partial;

  // Runs on the reader thread, and so does the observer: it must not call stop(), which joins this
  // thread.
  void take(const char* data, std::size_t size) {
    writeAll(log_fd, data, size);
    if (echo) writeAll(STDERR_FILENO, data, size);
    if (!observer) return;
    partial.append(data, size);
    std::size_t start = 0;
    // A chunk may end inside a line. After "ab\ncd" the observer gets "ab" and "cd" stays in
    // partial; a following "ef\n" completes "cdef".
    for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = partial.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      observer(line);
    }
    partial.erase(0, start);
  }

  void readLoop() {
    char chunk[8192];
    for (;;) {
      const ssize_t n = ::read(pipe_read, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      take(chunk, static_cast<std::size_t>(n));
    }
    // The last line may have no line end; it is handed over when the stream closes.
    if (observer && !partial.empty()) observer(partial);
    partial.clear();
  }
};

ConsoleCapture::ConsoleCapture() : d(std::make_unique<Private>()) {
  flushStandardStreams();
  d->real_out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  d->buffer.setDescriptor(d->real_out >= 0 ? d->real_out : STDOUT_FILENO);
}

ConsoleCapture::~ConsoleCapture() {
  stop();
  d->out.flush();
  if (d->log_fd >= 0) {
    // Descriptor 1 keeps the log file open; put the terminal back instead.
    flushStandardStreams();
    if (d->real_out >= 0) ::dup2(d->real_out, STDOUT_FILENO);
    ::close(d->log_fd);
  }
  if (d->real_out >= 0) ::close(d->real_out);
}

std::ostream& ConsoleCapture::out() { return d->out; }

int ConsoleCapture::outDescriptor() const { return d->real_out >= 0 ? d->real_out : STDOUT_FILENO; }

bool ConsoleCapture::start(const std::filesystem::path& log_file, bool echo_to_stderr, LineObserver observer,
                           std::string& error) {
  // stop() leaves log_fd open, so an object captures once: a second start() is refused even after
  // stop().
  if (d->pipe_write >= 0 || d->log_fd >= 0) {
    error = "the output is captured already";
    return false;
  }
  const int log_fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    error = "cannot open the log file " + log_file.u8string() + ": " + std::strerror(errno);
    return false;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("cannot capture the output: ") + std::strerror(errno);
    ::close(log_fd);
    return false;
  }
  // The members are set once both the log and the pipe are open, so a failed start() changes
  // nothing.
  d->log_fd = log_fd;
  d->pipe_read = fds[0];
  d->pipe_write = fds[1];
  d->echo = echo_to_stderr;
  d->observer = std::move(observer);
  flushStandardStreams();
  ::dup2(d->pipe_write, STDOUT_FILENO);
  d->reader = std::thread([this] { d->readLoop(); });
  return true;
}

void ConsoleCapture::stop() {
  if (d->pipe_write < 0) return;
  flushStandardStreams();
  // Descriptor 1 now writes to the log file; closing our end of the pipe
  // leaves the reader nothing but the end of the stream.
  ::dup2(d->log_fd, STDOUT_FILENO);
  ::close(d->pipe_write);
  d->pipe_write = -1;
  // The reader ends when no write end of the pipe is left open, so a child process that inherited
  // descriptor 1 holds up this join until it closes it.
  d->reader.join();
  ::close(d->pipe_read);
  d->pipe_read = -1;
}

bool ConsoleCapture::capturing() const { return d->pipe_write >= 0; }

void ConsoleCapture::log(const std::string& line) {
  logText(line.empty() || line.back() != '\n' ? line + "\n" : line);
}

// Goes through descriptor 1, so during a capture the text passes the pipe in order with printed
// output and reaches the observer; after stop() it goes straight to the log. The lock keeps texts
// from several threads whole.
void ConsoleCapture::logText(const std::string& text) {
  if (d->log_fd < 0) return;
  std::lock_guard<std::mutex> lock(d->log_mutex);
  flushStandardStreams();
  writeAll(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace ql::driver
