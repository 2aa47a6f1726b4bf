#pragma once

#include "VKCoreLib/GenericProgressCallback.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace vkhost_testkit {

// A progress callback that keeps every reported percentage and answers the
// cancel query true from its N-th query on (N counted from 1; 0 never cancels).
class RecordingProgress : public VKCoreLib::GenericProgressCallback {
 public:
  explicit RecordingProgress(unsigned cancelFromQuery = 0) : m_cancelFrom(cancelFromQuery) {}

  void update(float percent) override;
  void start() override { ++m_starts; }
  void stop() override { ++m_stops; }
  bool isCancelRequested() override;

  std::vector<float> percents() const;
  unsigned queries() const { return m_queries.load(); }
  unsigned starts() const { return m_starts.load(); }
  unsigned stops() const { return m_stops.load(); }

 private:
  const unsigned m_cancelFrom;
  mutable std::mutex m_mutex;
  std::vector<float> m_percents;
  std::atomic<unsigned> m_queries{0};
  std::atomic<unsigned> m_starts{0};
  std::atomic<unsigned> m_stops{0};
};

}  // namespace vkhost_testkit
