#pragma once

#include "vkhost_export.h"

#include <QSharedPointer>

#include <atomic>

// The counter behind the unique IDs of scene objects and drawables. It is
// shared by the whole process (vkObject::GetUniqueIDGenerator()); fetching
// is atomic, so objects made on several threads at once get distinct IDs.
class VKHOST_EXPORT vkUniqueIDGenerator {
 public:
  using Shared = QSharedPointer<vkUniqueIDGenerator>;
  // The ID that asks for the next one (all 32 bits set); never handed out.
  static constexpr unsigned InvalidUniqueID = 0xFFFFFFFFu;

  virtual ~vkUniqueIDGenerator() = default;

  // Increments the counter and returns the new value: 1, 2, ...
  virtual unsigned fetchOne() { return ++m_last; }
  // The last ID handed out (0 before the first).
  virtual unsigned getLast() const { return m_last.load(); }
  // Raises the counter to `id` when it stands lower; a higher counter stays.
  virtual void raiseTo(unsigned id) {
    unsigned last = m_last.load();
    while (last < id && !m_last.compare_exchange_weak(last, id)) {
    }
  }

 private:
  std::atomic<unsigned> m_last{0};
};
