// Death callbacks of the deskutils build: shared delegates in a list, in
// registration order, without duplicates.
#include <memory>

#include "deskutils/ClassMemberDelegateT.h"
#include "deskutils/RefObject.h"
#include "deskutils/WeakReference.h"

namespace KT {
namespace Utility {

namespace {
using WeakDelegate = ClassMemberDelegateT<WeakReference, void (WeakReference::*)(RefObject*)>;
}

void RefObject::addDeathCallback(WeakReference* weak) {
  auto delegate = std::make_shared<WeakDelegate>(&WeakReference::onDestructor, weak);
  std::lock_guard<std::mutex> lock(m_callbackMutex);
  // Searching and appending happen under one lock; otherwise two threads could both miss the same
  // delegate and both add it.
  for (const auto& registered : m_callbacks) {
    if (registered && registered->equals(delegate.get())) {
      return;
    }
  }
  m_callbacks.push_back(std::move(delegate));
}

void RefObject::removeDeathCallback(WeakReference* weak) {
  // A temporary delegate with the same method and target stands in for the registered one, so
  // callers need not keep a handle. Removing a reference that was not registered changes nothing.
  const WeakDelegate probe(&WeakReference::onDestructor, weak);
  std::lock_guard<std::mutex> lock(m_callbackMutex);
  m_callbacks.remove_if([&probe](const auto& registered) { return probe.equals(registered.get()); });
}

// Empty entries and delegates that are no longer valid are skipped. The list itself stays filled
// until releaseDeathCallbacks clears it.
void RefObject::invokeDeathCallbacks() {
  for (const auto& callback : m_callbacks) {
    if (callback && callback->isValid()) {
      callback->invoke(this);
    }
  }
}

void RefObject::releaseDeathCallbacks() {
  m_callbacks.clear();
}

}  // namespace Utility
}  // namespace KT
