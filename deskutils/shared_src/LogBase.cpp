/*
 * Gathers sinks in a pending list, each with its own pattern and level, and turns them into one
 * spdlog logger at set-up. The append functions feed that list, except the custom one, which adds
 * to the logger already built. Set-up hands the list to a new logger, registers it under the
 * current name and logs a message; shut-down removes the registration but keeps the logger. Name
 * and pending sinks must therefore be given before set-up, and shut-down called before
 * destruction, which leaves the registry alone.
 */
#include "deskutils/LogBase.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/details/registry.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "common/Utf8Path.h"

namespace KT {
namespace Utility {

namespace {

const char* const kDefaultConsolePattern = "%H:%M:%S.%e [%t] [%l] [%n] %v";
constexpr auto kDefaultConsoleLevel = spdlog::level::debug;
// The logger filters before its sinks do: a sink appended at level 0 (trace) still gets nothing
// below debug, which is 1.
constexpr auto kSetupLevel = spdlog::level::debug;
// Messages from warn (3) upwards are flushed at once; info lines (2) such as the banners may stay
// buffered until flush() is called.
constexpr auto kFlushLevel = spdlog::level::warn;
const char* const kSetupSuffix = " logger is setup.";
const char* const kShutdownSuffix = " logger was shutdown.";
const char* const kBannerFrame = "####################################################";
const char* const kBannerStart = "#                    START                         #";
const char* const kBannerStop = "#                    STOP                          #";

// Bypasses spdlog because it reports spdlog's own failures; the flush makes the line visible at
// once.
void printLine(const std::string& line) {
  const std::string text = line + "\n";
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// The cast is unchecked: the caller must pass one of spdlog's numbers, 0 to 6.
spdlog::level::level_enum toLevel(int level) {
  return static_cast<spdlog::level::level_enum>(level);
}

}  // namespace

struct LogBase::Private {
  std::shared_ptr<spdlog::logger> logger;
  // Shared with the logger's error handler, which may outlive this object
  // while the logger stays registered, and which reads the current name.
  std::shared_ptr<std::string> name = std::make_shared<std::string>();
  // Set-up does not empty this list, so a second set-up reuses the same sink objects, including a
  // default console sink added by the first.
  std::vector<spdlog::sink_ptr> pendingSinks;

  void appendSink(spdlog::sink_ptr sink, int level, const std::string& pattern) {
    sink->set_pattern(pattern);
    sink->set_level(toLevel(level));
    pendingSinks.push_back(std::move(sink));
  }

  // The original platform's file sinks take wide names; here a file name is
  // UTF-8 and its bytes name the file. An empty name adds nothing.
  static bool hasFileName(const std::string& fileName) { return !ql::common::utf8ToWide(fileName).empty(); }
  static std::string nativeFileName(const std::string& fileName) {
    return ql::common::pathFromUtf8(fileName).string();
  }
};

LogBase::LogBase() : d(std::make_unique<Private>()) {
  // spdlog's registry (and the console mutex its default logger brings) are
  // function-local statics. Constructing them before any logger object makes
  // them outlive a static one such as LogApplication's at process exit.
  spdlog::details::registry::instance();
}

LogBase::~LogBase() = default;

void LogBase::appendConsoleSink(int level, const std::string& pattern) {
  d->appendSink(std::make_shared<spdlog::sinks::stdout_color_sink_mt>(), level, pattern);
}

void LogBase::appendBasicFileSink(int level, const std::string& pattern, const std::string& fileName,
                                  bool truncate) {
  if (!Private::hasFileName(fileName)) {
    return;
  }
  d->appendSink(std::make_shared<spdlog::sinks::basic_file_sink_mt>(Private::nativeFileName(fileName), truncate),
                level, pattern);
}

void LogBase::appendDailyFileSink(int level, const std::string& pattern, const std::string& fileName, int hour,
                                  int minute, bool truncate) {
  if (!Private::hasFileName(fileName)) {
    return;
  }
  // The final 0 sets no limit on the number of daily files, so old ones are not deleted.
  d->appendSink(std::make_shared<spdlog::sinks::daily_file_sink_mt>(Private::nativeFileName(fileName), hour,
                                                                    minute, truncate, 0),
                level, pattern);
}

void LogBase::appendRotatingFileSink(int level, const std::string& pattern, const std::string& fileName,
                                     std::size_t maxSize, std::size_t maxFiles) {
  if (!Private::hasFileName(fileName)) {
    return;
  }
  // The final false continues an existing file on opening instead of rotating it first.
  d->appendSink(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(Private::nativeFileName(fileName), maxSize,
                                                                       maxFiles, false),
                level, pattern);
}

void LogBase::appendCustomSink(std::shared_ptr<spdlog::sinks::sink> sink) {
  if (d->logger && sink) {
    d->logger->sinks().push_back(std::move(sink));
  }
}

// Writes into the shared string, so an error handler installed earlier prints the new name. A
// logger already built keeps the name it was constructed with.
void LogBase::setLoggerName(const std::string& name) {
  *d->name = name;
}

void LogBase::setupLogger() {
  setupLogger(*d->name + kSetupSuffix);
  // Reached even when set-up failed, because failures are caught inside; logStartup then returns
  // early if there is no logger.
  logStartup();
}

void LogBase::setupLogger(const std::string& message) {
  try {
    if (d->pendingSinks.empty()) {
      d->appendSink(std::make_shared<spdlog::sinks::stdout_color_sink_mt>(), kDefaultConsoleLevel,
                    kDefaultConsolePattern);
    }
    // Assigned before registration: when the name is taken, register_logger throws and this object
    // still holds the new, unregistered logger, with the flush level and the message skipped.
    d->logger = std::make_shared<spdlog::logger>(*d->name, d->pendingSinks.begin(), d->pendingSinks.end());
    d->logger->set_level(kSetupLevel);
    std::shared_ptr<const std::string> name = d->name;
    d->logger->set_error_handler([name](const std::string& text) {
      printLine("*** " + *name + " LOGGER HAS ERROR ***: " + text);
    });
    spdlog::register_logger(d->logger);
    d->logger->flush_on(kFlushLevel);
    if (!message.empty()) {
      d->logger->info(message);
    }
  } catch (const spdlog::spdlog_ex& e) {
    printLine(std::string("Log init failed: ") + e.what());
  } catch (const std::exception& e) {
    printLine(std::string("Log init failed: ") + e.what());
  } catch (...) {
    printLine("Log init failed: unknow");
  }
}

void LogBase::shutdownLogger() {
  // The banner goes first so that the shut-down message is the last line logged here.
  logShutdown();
  shutdownLogger(*d->name + kShutdownSuffix);
}

void LogBase::shutdownLogger(const std::string& message) {
  try {
    if (!message.empty() && d->logger) {
      d->logger->info(message);
    }
    // Only this object's own registration is taken out: after a refused
    // second set-up under a taken name, the first object's logger stays.
    const std::string& name = *d->name;
    const auto registered = spdlog::get(name);
    if (registered && registered == d->logger) {
      spdlog::drop(name);
    }
  } catch (const spdlog::spdlog_ex& e) {
    printLine(std::string("Log shutdown failed: ") + e.what());
  } catch (const std::exception& e) {
    printLine(std::string("Log shutdown failed: ") + e.what());
  } catch (...) {
    printLine("Log shutdown failed: unknow");
  }
}

void LogBase::flush() {
  if (d->logger) {
    d->logger->flush();
  }
}

std::shared_ptr<spdlog::logger> LogBase::logger() const {
  return d->logger;
}

void LogBase::logStartup() {
  if (!d->logger) {
    return;
  }
  d->logger->info(kBannerFrame);
  d->logger->info(kBannerStart);
  d->logger->info(kBannerFrame);
}

void LogBase::logShutdown() {
  if (!d->logger) {
    return;
  }
  d->logger->info(kBannerFrame);
  d->logger->info(kBannerStop);
  d->logger->info(kBannerFrame);
}

}  // namespace Utility
}  // namespace KT
