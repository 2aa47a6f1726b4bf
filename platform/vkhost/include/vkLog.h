#pragma once

#include "vkhost_export.h"

#include <QString>

#include <functional>

// The host's log. Messages go to a sink: standard error by default, any
// function once one is set (a test capture, the host's console).
class VKHOST_EXPORT vkLog {
 public:
  enum MessageLevel { LOG_STANDARD = 0,
                      LOG_DEBUG = 1,
                      LOG_WARNING = 2,
                      LOG_ERROR = 3,
                      // Messages of plug-ins about their own set-up (their
                      // metadata); shown like standard ones.
                      LOG_PLUGIN = 4 };
  using Sink = std::function<void(MessageLevel, const QString&)>;

  // Replaces the sink and returns the previous one; an empty sink restores
  // the default.
  static Sink setSink(Sink sink);

  static void LogMessage(const QString& message, MessageLevel level);
  // printf-style formatting; always return true, as the host's do.
  static bool Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static bool Warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static bool Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
};
