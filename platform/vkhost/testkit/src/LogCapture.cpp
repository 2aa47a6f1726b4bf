/*
 * Installs a vkLog sink that copies each message into a list, under a mutex so that logging and
 * reading may happen on different threads.
 */
#include "vkhost_testkit/LogCapture.h"

namespace vkhost_testkit {

LogCapture::LogCapture() {
  m_previous = vkLog::setSink([this](vkLog::MessageLevel level, const QString& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back({level, text});
  });
}

// Nested captures must end in reverse order of creation, or an older sink replaces a newer one.
LogCapture::~LogCapture() { vkLog::setSink(std::move(m_previous)); }

std::vector<LogCapture::Entry> LogCapture::entries() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries;
}

bool LogCapture::contains(const QString& text, vkLog::MessageLevel level) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const Entry& e : m_entries)
    if (e.level == level && e.text.contains(text))
      return true;
  return false;
}

}  // namespace vkhost_testkit
