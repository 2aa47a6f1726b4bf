#pragma once

#include "vkLog.h"

#include <QString>

#include <mutex>
#include <vector>

namespace vkhost_testkit {

// Collects every host log message while it lives, then puts the previous sink back.
class LogCapture {
 public:
  struct Entry {
    vkLog::MessageLevel level;
    QString text;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Entry> entries() const;
  // True when some message of the level contains the text.
  bool contains(const QString& text, vkLog::MessageLevel level) const;

 private:
  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;
  vkLog::Sink m_previous;
};

}  // namespace vkhost_testkit
