/*
 * Formats printf-style messages and passes them to a replaceable sink, or to stderr when none is
 * set.
 */
#include "vkLog.h"

#include <QByteArray>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

std::mutex sinkMutex;
vkLog::Sink currentSink;

void defaultSink(vkLog::MessageLevel level, const QString& message) {
  const char* prefix = level == vkLog::LOG_ERROR ? "[ERROR] " : (level == vkLog::LOG_WARNING ? "[WARNING] " : "");
  std::fprintf(stderr, "%s%s\n", prefix, message.toLocal8Bit().constData());
}

QString format(const char* fmt, va_list args) {
  // The first pass measures the text and uses up its argument list, so it runs on a copy and
  // leaves args for the second. The extra byte holds the terminating zero.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0)
    return QString();
  std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
  return QString::fromUtf8(buffer.data(), n);
}

}  // namespace

// Hands back the previous sink so that a caller can restore it later; an empty one brings back
// defaultSink.
vkLog::Sink vkLog::setSink(Sink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  Sink previous = std::move(currentSink);
  currentSink = std::move(sink);
  return previous;
}

void vkLog::LogMessage(const QString& message, MessageLevel level) {
  Sink sink;
  {
    std::lock_guard<std::mutex> lock(sinkMutex);
    // Copied so that the sink runs without the lock and may itself log or call setSink without
    // deadlock. A sink just replaced may therefore still receive a message.
    sink = currentSink;
  }
  if (sink)
    sink(level, message);
  else
    defaultSink(level, message);
}

namespace {
void logFormatted(vkLog::MessageLevel level, const char* fmt, va_list args) {
  vkLog::LogMessage(format(fmt, args), level);
}
}  // namespace

bool vkLog::Print(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logFormatted(LOG_STANDARD, fmt, args);
  va_end(args);
  return true;
}

bool vkLog::Warning(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logFormatted(LOG_WARNING, fmt, args);
  va_end(args);
  return true;
}

bool vkLog::Error(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logFormatted(LOG_ERROR, fmt, args);
  va_end(args);
  return true;
}
