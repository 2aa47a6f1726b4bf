// The deskutils build keeps death callbacks as shared delegates appended in
// registration order, refuses a second registration of the same callback and
// skips invalid ones.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../shared/RefObjectTestPeer.h"
#include "deskutils/ClassMemberDelegateT.h"
#include "deskutils/DelegateT.h"
#include "deskutils/RefObject.h"
#include "deskutils/WeakReference.h"

using KT::Utility::ClassMemberDelegateT;
using KT::Utility::DelegateT;
using KT::Utility::RefObject;
using KT::Utility::RefObjectTestPeer;
using KT::Utility::WeakReference;

namespace {

// Records how often a delegate called it and with which pointer. The pointer in last is only ever
// compared as an address, never dereferenced.
struct Counter {
  int calls = 0;
  RefObject* last = nullptr;
  void onDeath(RefObject* dying) {
    ++calls;
    last = dying;
  }
  // Shares its signature with onDeath, so two delegates can differ in nothing but the method.
  void other(RefObject*) {}
};

using CounterDelegate = ClassMemberDelegateT<Counter, void (Counter::*)(RefObject*)>;

}  // namespace

// Building a WeakReference is what registers its callback here: no explicit registration comes
// before the first look at the stored targets.
TEST(DeskutilsRefObject, CallbacksAreAppendedAndDuplicatesRefused) {
  auto* object = new RefObject;
  object->addRef();
  WeakReference first(object);
  WeakReference second(object);
  EXPECT_EQ(RefObjectTestPeer::storedTargets(*object), (std::vector<WeakReference*>{&first, &second}));

  // Both callbacks are already stored, so the list must stay at two entries in the same order.
  RefObjectTestPeer::registerAgain(*object, &first);
  RefObjectTestPeer::registerAgain(*object, &second);
  EXPECT_EQ(RefObjectTestPeer::storedTargets(*object), (std::vector<WeakReference*>{&first, &second}));

  // One addRef was made, so this release brings the count to 0 and both references must lock to
  // null.
  EXPECT_EQ(object->release(), 0);
  EXPECT_EQ(first.lock(), nullptr);
  EXPECT_EQ(second.lock(), nullptr);
}

TEST(DeskutilsRefObject, InvalidCallbackIsSkipped) {
  auto* object = new RefObject;
  object->addRef();
  Counter counter;
  // Counter is spelled out as template argument because nullptr gives the compiler nothing to
  // deduce it from.
  RefObjectTestPeer::appendObserver<Counter>(*object, nullptr);  // no target: never called
  RefObjectTestPeer::appendObserver(*object, &counter);
  WeakReference weak(object);
  // The delegate without a target is stored too: it, the counter and the weak reference make 3.
  // Skipping happens when the callbacks run, so the ones behind it still get their call.
  EXPECT_EQ(RefObjectTestPeer::storedTargets(*object).size(), 3u);
  EXPECT_EQ(object->release(), 0);
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(counter.last, object);
  EXPECT_EQ(weak.lock(), nullptr);
}

TEST(DeskutilsRefObject, ClassMemberDelegateCompares) {
  Counter a;
  Counter b;
  const CounterDelegate delegate(&Counter::onDeath, &a);
  const CounterDelegate same(&Counter::onDeath, &a);
  const CounterDelegate otherTarget(&Counter::onDeath, &b);
  const CounterDelegate otherMethod(&Counter::other, &a);
  // Null method and null target, yet it must differ from delegate by its type alone.
  const ClassMemberDelegateT<WeakReference, void (WeakReference::*)(RefObject*)> otherType(nullptr, nullptr);

  EXPECT_TRUE(delegate.isValid());
  EXPECT_TRUE(delegate.isSameType(typeid(CounterDelegate)));
  EXPECT_FALSE(delegate.isSameType(typeid(otherType)));
  EXPECT_TRUE(delegate.equals(&same));
  EXPECT_FALSE(delegate.equals(&otherTarget));
  EXPECT_FALSE(delegate.equals(&otherMethod));
  EXPECT_FALSE(delegate.equals(&otherType));
  EXPECT_FALSE(delegate.equals(nullptr));

  // Either half missing, target or method, makes a delegate invalid.
  EXPECT_FALSE(CounterDelegate(&Counter::onDeath, nullptr).isValid());
  EXPECT_FALSE(CounterDelegate(nullptr, &a).isValid());

  CounterDelegate call(&Counter::onDeath, &a);
  // Any distinct address will do, since onDeath just stores the pointer. The marker must never be
  // dereferenced as a RefObject.
  RefObject* marker = reinterpret_cast<RefObject*>(&b);
  call.invoke(marker);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.last, marker);
}
