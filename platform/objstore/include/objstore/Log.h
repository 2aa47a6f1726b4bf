#pragma once
// The storage kit's log. A message of level L (ERR 1, WARN 2, INFO 3, DBG 4)
// is kept when the process setting logLevel is at least L. A kept message
// goes to the log callback as one line
//   "%Y-%m-%d %H:%M:%S [TAG] file:function(line) message\n"
// (local time, the source file's base name) and, by logoutType, in the short
// form "[TAG]:function(line) message" to standard output (1) or syslog (2).
//
// The macros take a printf format that must be a string literal; outside
// text is always passed as an argument ("%s"), never as the format.
#include <functional>
#include <string>

#include "platform_objstore_export.h"

namespace objstore {

enum LogLevel { kLogErr = 1,
                kLogWarn = 2,
                kLogInfo = 3,
                kLogDbg = 4 };

using LogCallback = std::function<void(const std::string&)>;

// Process-wide; an empty function removes the callback.
PLATFORM_OBJSTORE_EXPORT void SetLogCallback(const LogCallback& callback);

PLATFORM_OBJSTORE_EXPORT void logWrite(int level, const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

}  // namespace objstore

// "" format: only a literal compiles.
#define OBJSTORE_LOG_AT(level, format, ...) \
  ::objstore::logWrite(level, __FILE__, __func__, __LINE__, "" format, ##__VA_ARGS__)
#define OBJSTORE_LOG_ERR(format, ...) OBJSTORE_LOG_AT(::objstore::kLogErr, format, ##__VA_ARGS__)
#define OBJSTORE_LOG_WARN(format, ...) OBJSTORE_LOG_AT(::objstore::kLogWarn, format, ##__VA_ARGS__)
#define OBJSTORE_LOG_INFO(format, ...) OBJSTORE_LOG_AT(::objstore::kLogInfo, format, ##__VA_ARGS__)
#define OBJSTORE_LOG_DBG(format, ...) OBJSTORE_LOG_AT(::objstore::kLogDbg, format, ##__VA_ARGS__)
