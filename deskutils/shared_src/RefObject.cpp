#include "deskutils/RefObject.h"

namespace KT {
namespace Utility {

RefObject::RefObject() = default;

RefObject::~RefObject() {
  releaseDeathCallbacks();
}

std::int32_t RefObject::addRef() {
  return m_count.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::int32_t RefObject::release() {
  // The result comes from the decrement itself, never from a later read:
  // once another thread may have destroyed the object, this one must not
  // touch it again.
  const std::int32_t after = m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (after == 0) {
    invokeDeathCallbacks();
    delete this;
  }
  return after;
}

std::int32_t RefObject::refCount() {
  return m_count.load(std::memory_order_acquire);
}

}  // namespace Utility
}  // namespace KT
