/*
 * Records progress values under a mutex and grants a cancel from query number m_cancelFrom on,
 * where a setting of 0 means no query is granted.
 */
#include "vkhost_testkit/RecordingProgress.h"

namespace vkhost_testkit {

void RecordingProgress::update(float percent) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_percents.push_back(percent);
}

bool RecordingProgress::isCancelRequested() {
  const unsigned query = ++m_queries;
  return m_cancelFrom != 0 && query >= m_cancelFrom;
}

std::vector<float> RecordingProgress::percents() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_percents;
}

}  // namespace vkhost_testkit
