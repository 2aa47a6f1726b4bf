/*
 * Turns a printf-style call into a line of text and delivers it. logWrite drops messages above the
 * configured level, formats the rest, hands a full line with time and file name to the registered
 * callback, then writes a shorter one to standard output or syslog as logoutType says. The
 * callback is shared by the process and guarded by a mutex; the level and output come from the
 * process settings, read anew for each message.
 */
#include "objstore/Log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "objstore/ProcessSettings.h"

namespace objstore {
namespace {

std::mutex& callbackMutex() {
  // A local static is created on first use, so logging works even during the start-up of other
  // static objects.
  static std::mutex m;
  return m;
}

LogCallback& callbackRecord() {
  static LogCallback c;
  return c;
}

const char* levelTag(int level) {
  switch (level) {
    case kLogErr: return "[ERR]";
    case kLogWarn: return "[WARN]";
    case kLogInfo: return "[INFO]";
    case kLogDbg: return "[DBG]";
    default: return "[CRIT]";
  }
}

int syslogPriority(int level) {
  switch (level) {
    case kLogErr: return LOG_ERR;
    case kLogWarn: return LOG_WARNING;
    case kLogInfo: return LOG_INFO;
    case kLogDbg: return LOG_DEBUG;
    default: return LOG_CRIT;
  }
}

std::string formatted(const char* format, va_list args) {
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy, taken beforehand.
  va_copy(again, args);
  char small[512];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (n < 0) {
    text = "(unformattable log message)";
  } else if (static_cast<std::size_t>(n) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(n));
  } else {
    // n leaves out the terminating zero: 511 characters still fit the small buffer, while 512 come
    // here and need 513 bytes.
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    text.assign(big.data(), static_cast<std::size_t>(n));
  }
  va_end(again);
  return text;
}

std::string localTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(text, n);
}

const char* baseName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

}  // namespace

void SetLogCallback(const LogCallback& callback) {
  std::lock_guard<std::mutex> lock(callbackMutex());
  callbackRecord() = callback;
}

void logWrite(int level, const char* file, const char* function, int line, const char* format, ...) {
  const ProcessSettings settings = processSettings();
  // Larger numbers are more detailed. The test comes before formatting, and a dropped message does
  // not reach the callback either.
  if (settings.logLevel < level) return;
  va_list args;
  va_start(args, format);
  const std::string message = formatted(format, args);
  va_end(args);

  const std::string where = std::string(function) + "(" + std::to_string(line) + ") ";
  const std::string full = localTimeText() + " " + levelTag(level) + " " + baseName(file) + ":" + where + message + "\n";
  LogCallback callback;
  {
    std::lock_guard<std::mutex> lock(callbackMutex());
    // Copy under the lock and call after releasing it: a callback that logs or calls
    // SetLogCallback would otherwise block on the mutex its own thread holds.
    callback = callbackRecord();
  }
  if (callback) callback(full);

  const std::string shortForm = std::string(levelTag(level)) + ":" + where + message;
  if (settings.logoutType == 1) {
    std::fprintf(stdout, "%s\n", shortForm.c_str());
    std::fflush(stdout);
  } else if (settings.logoutType == 2) {
    ::syslog(syslogPriority(level), "%s", shortForm.c_str());
  }
}

}  // namespace objstore
