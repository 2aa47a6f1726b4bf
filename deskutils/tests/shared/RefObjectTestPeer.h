#pragma once
// Looks inside RefObject and WeakReference for the tests: the death callbacks
// as each build stores them, and the referent a weak reference still holds.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "deskutils/RefObject.h"
#include "deskutils/WeakReference.h"

#if KT_UTILITY_LINKED_DEATH_CALLBACKS
#include "qqlx_core_util/Delegate.h"
#else
#include "deskutils/ClassMemberDelegateT.h"
#endif

namespace KT {
namespace Utility {

class RefObjectTestPeer {
 public:
#if KT_UTILITY_LINKED_DEATH_CALLBACKS
  using CallbackBase = Delegate<void(RefObject*)>::DelegateImplBase;
  using WeakDelegate =
      Delegate<void(RefObject*)>::DelegateImpl<std::pair<WeakReference*, void (WeakReference::*)(RefObject*)>>;
#else
  using WeakDelegate = ClassMemberDelegateT<WeakReference, void (WeakReference::*)(RefObject*)>;
#endif

  // The weak reference of each registered callback in storage order
  // (null for a callback bound to something else).
  static std::vector<WeakReference*> storedTargets(RefObject& object) {
    std::vector<WeakReference*> targets;
#if KT_UTILITY_LINKED_DEATH_CALLBACKS
    for (CallbackBase* e = object.m_callbacks; e != nullptr; e = e->next) {
      const auto* bound = dynamic_cast<const WeakDelegate*>(e);
      targets.push_back(bound != nullptr ? bound->function().first : nullptr);
    }
#else
    for (const auto& e : object.m_callbacks) {
      const auto* bound = dynamic_cast<const WeakDelegate*>(e.get());
      targets.push_back(bound != nullptr ? bound->target() : nullptr);
    }
#endif
    return targets;
  }

  // The same, oldest registration first.
  static std::vector<WeakReference*> registrationOrder(RefObject& object) {
    auto targets = storedTargets(object);
#if KT_UTILITY_LINKED_DEATH_CALLBACKS
    std::reverse(targets.begin(), targets.end());
#endif
    return targets;
  }

  static void registerAgain(RefObject& object, WeakReference* weak) { object.addDeathCallback(weak); }

  static RefObject* referent(const WeakReference& weak) { return weak.m_referent; }

  // Registers observer->onDeath as the newest death callback of object.
  template <typename Observer>
  static void appendObserver(RefObject& object, Observer* observer) {
#if KT_UTILITY_LINKED_DEATH_CALLBACKS
    using ObserverDelegate =
        Delegate<void(RefObject*)>::DelegateImpl<std::pair<Observer*, void (Observer::*)(RefObject*)>>;
    auto* element = new ObserverDelegate({observer, &Observer::onDeath});
    element->next = object.m_callbacks;
    object.m_callbacks = element;
#else
    object.m_callbacks.push_back(
        std::make_shared<ClassMemberDelegateT<Observer, void (Observer::*)(RefObject*)>>(&Observer::onDeath,
                                                                                         observer));
#endif
  }
};

}  // namespace Utility
}  // namespace KT
