// The QQLX_CORE_UTIL build keeps death callbacks in an owned linked list,
// newest first, and keeps every registration.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "../shared/RefObjectTestPeer.h"
#include "deskutils/RefObject.h"
#include "deskutils/WeakReference.h"
#include "qqlx_core_util/Delegate.h"

using KT::Utility::Delegate;
using KT::Utility::RefObject;
using KT::Utility::RefObjectTestPeer;
using KT::Utility::WeakReference;

namespace {

// Target for the delegates under test: it counts the calls and keeps the address passed, without
// ever following it.
struct Counter {
  int calls = 0;
  RefObject* last = nullptr;
  void onDeath(RefObject* dying) {
    ++calls;
    last = dying;
  }
};

using CounterDelegate = Delegate<void(RefObject*)>::DelegateImpl<std::pair<Counter*, void (Counter::*)(RefObject*)>>;

}  // namespace

TEST(CoreUtilRefObject, CallbacksGoToTheHeadAndDuplicatesAreKept) {
  auto* object = new RefObject;
  // The object lives on the heap and this reference is the one given up at the end; the test must
  // not delete it as well.
  object->addRef();
  WeakReference first(object);
  WeakReference second(object);
  EXPECT_EQ(RefObjectTestPeer::storedTargets(*object), (std::vector<WeakReference*>{&second, &first}));

  RefObjectTestPeer::registerAgain(*object, &first);
  // The repeated element goes in front of {second, first}, and the older one for the same target
  // stays at the back.
  EXPECT_EQ(RefObjectTestPeer::storedTargets(*object), (std::vector<WeakReference*>{&first, &second, &first}));

  {
    // Dying first, a weak reference withdraws every one of its elements.
    auto* third = new WeakReference(object);
    RefObjectTestPeer::registerAgain(*object, third);
    // Three elements from before, one from the constructor of third and one from the repeated
    // registration make five; deleting third must take away exactly its two.
    EXPECT_EQ(RefObjectTestPeer::storedTargets(*object).size(), 5u);
    delete third;
  }
  EXPECT_EQ(RefObjectTestPeer::storedTargets(*object), (std::vector<WeakReference*>{&first, &second, &first}));

  // Dropping the last reference must empty both weak references, although first is registered
  // twice.
  EXPECT_EQ(object->release(), 0);
  EXPECT_EQ(first.lock(), nullptr);
  EXPECT_EQ(second.lock(), nullptr);
}

TEST(CoreUtilRefObject, DelegateImplClonesAndInvokes) {
  Counter counter;
  CounterDelegate original({&counter, &Counter::onDeath});
  CounterDelegate linked({&counter, &Counter::onDeath});
  // Gives the original a successor, so that the null next of the copy proves the link was not
  // cloned; otherwise it would have been null anyway.
  original.next = &linked;

  std::unique_ptr<Delegate<void(RefObject*)>::DelegateImplBase> copy(original.clone());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->next, nullptr);
  const auto* typed = dynamic_cast<const CounterDelegate*>(copy.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->function(), original.function());

  // Any distinct address will do as the argument, since onDeath only stores it.
  RefObject* marker = reinterpret_cast<RefObject*>(&linked);
  copy->invoke(marker);
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(counter.last, marker);
}
