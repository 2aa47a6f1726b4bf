// Captures the messages of the process's default spdlog logger while it
// lives (one "message" per line, every level), then puts the previous
// default logger back.
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>

namespace ql_test {

class SpdlogCapture {
 public:
  explicit SpdlogCapture(const std::string& loggerName = "QLSLAM") : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    sink->set_pattern("%v");
    auto logger = std::make_shared<spdlog::logger>(loggerName, sink);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~SpdlogCapture() { spdlog::set_default_logger(previous_); }
  SpdlogCapture(const SpdlogCapture&) = delete;
  SpdlogCapture& operator=(const SpdlogCapture&) = delete;

  std::string text() const { return stream_.str(); }
  // Number of lines that are exactly `line`.
  int countLine(const std::string& line) const {
    std::istringstream in(stream_.str());
    std::string l;
    int n = 0;
    while (std::getline(in, l)) n += l == line ? 1 : 0;
    return n;
  }

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace ql_test
