/*
 * Checks the life of a counted object and of the weak references that watch it: the count starts
 * at 0, the release that reaches 0 destroys, and weak references are emptied on the way. Each
 * Probe lives on the heap, is ended by its own last release and reports this to a counter in the
 * test, which must outlive it. RefObjectTestPeer supplies the order of the death callbacks. After
 * a destroying release the tests use the counter and the weak references, no longer the object
 * pointer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "RefObjectTestPeer.h"
#include "deskutils/RefObject.h"
#include "deskutils/WeakReference.h"

using KT::Utility::RefObject;
using KT::Utility::RefObjectTestPeer;
using KT::Utility::WeakReference;

namespace {

// A counted object that reports its destruction.
class Probe : public RefObject {
 public:
  explicit Probe(int* destroyed) : m_destroyed(destroyed) {}
  ~Probe() override { ++*m_destroyed; }

 private:
  int* m_destroyed;
};

// A death callback that notes, when it runs, which of the watched weak
// references have already been cleared.
struct ClearedAtDeath {
  std::vector<const WeakReference*> watched;
  std::vector<bool> cleared;
  int calls = 0;
  // Reads the stored referent through the peer instead of calling lock(), so that looking adds no
  // reference to an object that is being destroyed. Results follow the order of watched.
  void onDeath(RefObject*) {
    ++calls;
    for (const auto* weak : watched) {
      cleared.push_back(RefObjectTestPeer::referent(*weak) == nullptr);
    }
  }
};

}  // namespace

TEST(RefObject, CountsFromZeroAndLastReleaseDestroys) {
  int destroyed = 0;
  auto* object = new Probe(&destroyed);
  EXPECT_EQ(object->refCount(), 0);
  EXPECT_EQ(object->addRef(), 1);
  EXPECT_EQ(object->addRef(), 2);
  EXPECT_EQ(object->refCount(), 2);
  EXPECT_EQ(object->release(), 1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->release(), 0);
  EXPECT_EQ(destroyed, 1);
}

TEST(RefObject, ReleaseBelowZeroKeepsTheObject) {
  int destroyed = 0;
  auto* object = new Probe(&destroyed);
  // The count goes from 0 to -1. Destruction needs a release that arrives at exactly 0, so the
  // object stays usable.
  EXPECT_EQ(object->release(), -1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->refCount(), -1);
  // Back through 0 by addRef: only a release reaching 0 destroys.
  EXPECT_EQ(object->addRef(), 0);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->addRef(), 1);
  EXPECT_EQ(object->release(), 0);
  EXPECT_EQ(destroyed, 1);
}

TEST(WeakReference, ExpiredWhileUnreferencedAndEmptyAfterDeath) {
  int destroyed = 0;
  auto* object = new Probe(&destroyed);
  WeakReference weak(object);
  EXPECT_TRUE(weak.expired());  // alive, but nobody holds it yet

  // lock() raises the count from 0 to 1 and leaves that reference to the caller to release. The
  // count of 1 also shows that making the weak reference added none.
  RefObject* locked = weak.lock();
  ASSERT_EQ(locked, object);
  EXPECT_EQ(object->refCount(), 1);
  EXPECT_FALSE(weak.expired());

  EXPECT_EQ(locked->release(), 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(weak.lock(), nullptr);
}

TEST(WeakReference, LockAddsOneReferenceThatReleaseGivesBack) {
  int destroyed = 0;
  auto* object = new Probe(&destroyed);
  object->addRef();
  WeakReference weak(object);
  RefObject* locked = weak.lock();
  ASSERT_EQ(locked, object);
  EXPECT_EQ(object->refCount(), 2);
  EXPECT_EQ(locked->release(), 1);
  EXPECT_EQ(object->refCount(), 1);
  EXPECT_EQ(object->release(), 0);
  EXPECT_EQ(destroyed, 1);
}

TEST(WeakReference, TwoReferencesAreClearedInTheOrderMade) {
  int destroyed = 0;
  auto* object = new Probe(&destroyed);
  object->addRef();
  WeakReference first(object);
  ClearedAtDeath between;  // registered after first, before second
  RefObjectTestPeer::appendObserver(*object, &between);
  WeakReference second(object);
  ClearedAtDeath last;  // registered after both
  RefObjectTestPeer::appendObserver(*object, &last);
  // Must be filled before the release, because the callbacks read the list while the object dies.
  between.watched = {&first, &second};
  last.watched = {&first, &second};
  ASSERT_EQ(RefObjectTestPeer::registrationOrder(*object),
            (std::vector<WeakReference*>{&first, nullptr, &second, nullptr}));

  EXPECT_EQ(object->release(), 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(between.calls, 1);
  EXPECT_EQ(last.calls, 1);
  // between runs after first is cleared but before second, hence true then false; last runs after
  // both.
  EXPECT_EQ(between.cleared, (std::vector<bool>{true, false}));
  EXPECT_EQ(last.cleared, (std::vector<bool>{true, true}));
  EXPECT_EQ(first.lock(), nullptr);
  EXPECT_EQ(second.lock(), nullptr);
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(second.expired());
}

TEST(WeakReference, IsItselfCounted) {
  int destroyed = 0;
  auto* object = new Probe(&destroyed);
  object->addRef();
  // On the heap, because its own last release deletes it.
  auto* weak = new WeakReference(object);
  EXPECT_EQ(weak->refCount(), 0);
  EXPECT_EQ(weak->addRef(), 1);
  EXPECT_EQ(weak->addRef(), 2);
  EXPECT_EQ(weak->release(), 1);
  EXPECT_EQ(weak->release(), 0);  // weak reference destroyed, referent alive
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->refCount(), 1);
  EXPECT_EQ(object->release(), 0);
  EXPECT_EQ(destroyed, 1);
}

// A weak reference that dies first must leave no callback behind: the
// referent's death would otherwise write into freed memory (caught by the
// AddressSanitizer build of these tests).
TEST(WeakReference, DestroyedBeforeReferentWithdrawsOnlyItsCallback) {
  int destroyed = 0;
  auto* object = new Probe(&destroyed);
  object->addRef();
  auto* gone = new WeakReference(object);
  auto* kept = new WeakReference(object);
  auto* alsoGone = new WeakReference(object);
  ASSERT_EQ(RefObjectTestPeer::registrationOrder(*object), (std::vector<WeakReference*>{gone, kept, alsoGone}));

  // The two ways a weak reference can end: a plain delete while its count is 0, and a release from
  // 1 to 0. The oldest and newest go, which leaves the callback from the middle.
  delete gone;
  alsoGone->addRef();
  alsoGone->release();
  EXPECT_EQ(RefObjectTestPeer::registrationOrder(*object), (std::vector<WeakReference*>{kept}));

  EXPECT_EQ(object->release(), 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(kept->lock(), nullptr);
  delete kept;  // after its referent: nothing to withdraw
}

TEST(WeakReference, OnNullReferentIsEmpty) {
  WeakReference weak(nullptr);
  EXPECT_EQ(weak.lock(), nullptr);
  EXPECT_TRUE(weak.expired());
}

// 8 threads x 10^6 addRef/release pairs (run under ThreadSanitizer too).
TEST(RefObject, ConcurrentAddRefReleasePairsKeepTheCount) {
  constexpr int kThreads = 8;
  constexpr int kPairs = 1000000;
  int destroyed = 0;
  auto* object = new Probe(&destroyed);
  // This reference keeps the count at 1 or more. With all 8 threads inside a pair it peaks at 9,
  // and no release in the loops can reach 0 and destroy.
  object->addRef();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([object] {
      for (int i = 0; i < kPairs; ++i) {
        object->addRef();
        object->release();
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->refCount(), 1);
  EXPECT_EQ(object->release(), 0);
  EXPECT_EQ(destroyed, 1);
}

// Last references dropped on several threads at once: exactly one release
// destroys, after running the death callbacks.
TEST(RefObject, ConcurrentLastReleasesDestroyOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    int destroyed = 0;
    auto* object = new Probe(&destroyed);
    // Adds nothing to the count, so the addRef loop brings it to exactly 8, one reference for each
    // thread to drop.
    WeakReference weak(object);
    for (int t = 0; t < kThreads; ++t) {
      object->addRef();
    }
    // Sized before the threads start: each writes only its own element, and the vector never
    // reallocates under them.
    std::vector<std::int32_t> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([object, &results, t] { results[t] = object->release(); });
    }
    // The joins order the threads' writes before the reads below, so destroyed and results need no
    // lock.
    for (auto& thread : threads) {
      thread.join();
    }
    ASSERT_EQ(destroyed, 1);
    // The 8 releases return 7 down to 0, spread over the threads in no fixed order. A second zero
    // would mean that two threads both took themselves for the last.
    int zeros = 0;
    for (auto result : results) {
      zeros += result == 0 ? 1 : 0;
    }
    ASSERT_EQ(zeros, 1);
    ASSERT_EQ(weak.lock(), nullptr);
  }
}
