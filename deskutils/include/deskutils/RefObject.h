#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "deskutils/DeskutilsExport.h"
#include "deskutils/NoneCopyable.h"

// The two builds of the library keep death callbacks differently. The
// QQLX_CORE_UTIL build ships its own delegate header in its own include
// folder; where that folder is on the include path, its layout is used.
#if __has_include("qqlx_core_util/Delegate.h")
#define KT_UTILITY_LINKED_DEATH_CALLBACKS 1
#include "qqlx_core_util/Delegate.h"
#else
#define KT_UTILITY_LINKED_DEATH_CALLBACKS 0
#include <list>
#include <memory>

#include "deskutils/DelegateT.h"
#endif

namespace KT {
namespace Utility {

class WeakReference;

// A heap object whose life is governed by an intrusive reference count and
// whose death is announced to the weak references made on it.
//
// The count starts at 0: the creator calls addRef() to hold the object. The
// release() that brings the count to 0 runs the death callbacks in the order
// they were registered and deletes the object, so it must have been created
// with new. addRef() and release() may run on any threads; a weak reference
// must not be made or destroyed while another thread drops the last reference.
class KT_UTILITY_EXPORT RefObject : public NoneCopyable {
 public:
  RefObject();
  // Releases the callbacks without running them.
  ~RefObject() override;

  // The count after the increment.
  virtual std::int32_t addRef();
  // The count after the decrement; 0 when this call destroyed the object,
  // negative (and nothing destroyed) when the count was already 0.
  virtual std::int32_t release();
  virtual std::int32_t refCount();

 private:
  friend class WeakReference;
  friend class RefObjectTestPeer;

  // Registration and withdrawal take m_callbackMutex; running and freeing
  // the callbacks happen only once the count reached 0 and take no lock.
  void addDeathCallback(WeakReference* weak);
  void removeDeathCallback(WeakReference* weak);
  void invokeDeathCallbacks();
  void releaseDeathCallbacks();

  std::atomic<std::int32_t> m_count{0};
#if KT_UTILITY_LINKED_DEATH_CALLBACKS
  // Newest first; the elements are owned.
  Delegate<void(RefObject*)>::DelegateImplBase* m_callbacks = nullptr;
#else
  // In registration order; duplicates are refused.
  std::list<std::shared_ptr<DelegateT<void, RefObject*> > > m_callbacks;
#endif
  std::mutex m_callbackMutex;
};

}  // namespace Utility
}  // namespace KT
