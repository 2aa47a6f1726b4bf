#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include "deskutils/DeskutilsExport.h"
#include "deskutils/NoneCopyable.h"

namespace KT {
namespace Utility {

// Collects output sinks, then builds, registers and shuts down one named
// spdlog logger. Levels are spdlog's numbers: 0 trace ... 6 off.
//
// The operations of this class take no lock: call them from one thread,
// before other threads log through logger().
class KT_UTILITY_EXPORT LogBase : public NoneCopyable {
 public:
  LogBase();
  ~LogBase() override;

  // Coloured standard-output sink (colours only when standard output is a console).
  void appendConsoleSink(int level, const std::string& pattern);
  // Single file; truncate empties it at once, otherwise it is appended to.
  // An empty file name adds nothing. spdlog's exception (file that cannot
  // be opened) passes to the caller and no sink is added.
  void appendBasicFileSink(int level, const std::string& pattern, const std::string& fileName, bool truncate);
  // A new file each day at hour:minute (file names by spdlog's daily rule).
  void appendDailyFileSink(int level, const std::string& pattern, const std::string& fileName, int hour, int minute,
                           bool truncate);
  // Rotates when a file reaches maxSize bytes, keeping maxFiles files.
  void appendRotatingFileSink(int level, const std::string& pattern, const std::string& fileName,
                              std::size_t maxSize, std::size_t maxFiles);
  // Adds the sink to the running logger at once (not to the sinks of a
  // later set-up). Does nothing before the first set-up.
  void appendCustomSink(std::shared_ptr<spdlog::sinks::sink> sink);

  // Name of the next set-up and of the set-up and shut-down messages.
  void setLoggerName(const std::string& name);

  // Set-up with "<name> logger is setup.", then the start banner.
  void setupLogger();
  // Builds the logger from the appended sinks (a debug console sink when
  // there are none) and registers it with spdlog. Failures are printed as
  // "Log init failed: ..." on standard output; nothing is thrown.
  void setupLogger(const std::string& message);

  // Stop banner, then shut-down with "<name> logger was shutdown.".
  void shutdownLogger();
  // Logs the message (when not empty) and takes the logger out of spdlog's
  // registry. The object keeps its logger: logging through it still works.
  void shutdownLogger(const std::string& message);

  // Flushes every sink of the logger (nothing before the first set-up).
  void flush();

  // Empty before the first set-up.
  std::shared_ptr<spdlog::logger> logger() const;

 protected:
  virtual void logStartup();
  virtual void logShutdown();

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace Utility
}  // namespace KT
