// Death callbacks of the QQLX_CORE_UTIL build: an owned singly linked list,
// newest first; every registration is kept.
#include <utility>
#include <vector>

#include "deskutils/RefObject.h"
#include "deskutils/WeakReference.h"
#include "qqlx_core_util/Delegate.h"

namespace KT {
namespace Utility {

namespace {
using CallbackBase = Delegate<void(RefObject*)>::DelegateImplBase;
using WeakDelegate =
    Delegate<void(RefObject*)>::DelegateImpl<std::pair<WeakReference*, void (WeakReference::*)(RefObject*)>>;
}  // namespace

void RefObject::addDeathCallback(WeakReference* weak) {
  auto* delegate = new WeakDelegate(WeakDelegate::Function(weak, &WeakReference::onDestructor));
  std::lock_guard<std::mutex> lock(m_callbackMutex);
  delegate->next = m_callbacks;
  m_callbacks = delegate;
}

void RefObject::removeDeathCallback(WeakReference* weak) {
  std::lock_guard<std::mutex> lock(m_callbackMutex);
  CallbackBase** link = &m_callbacks;
  while (*link != nullptr) {
    CallbackBase* element = *link;
    const auto* bound = dynamic_cast<const WeakDelegate*>(element);
    if (bound != nullptr && bound->function().first == weak) {
      *link = element->next;
      delete element;
    } else {
      link = &element->next;
    }
  }
}

void RefObject::invokeDeathCallbacks() {
  // The list is newest first: run it from the tail so that the oldest
  // registration is called first.
  std::vector<CallbackBase*> elements;
  for (CallbackBase* element = m_callbacks; element != nullptr; element = element->next) {
    elements.push_back(element);
  }
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    (*it)->invoke(this);
  }
}

void RefObject::releaseDeathCallbacks() {
  while (m_callbacks != nullptr) {
    CallbackBase* next = m_callbacks->next;
    delete m_callbacks;
    m_callbacks = next;
  }
}

}  // namespace Utility
}  // namespace KT
