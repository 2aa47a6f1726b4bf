/*
 * Tests a bounded first-in, first-out queue of strings, first from one thread and then between a
 * producer and a consumer. Pushing to a full queue and popping from an empty one return false
 * instead of waiting, so callers retry by themselves. The single-thread tests cover the fill
 * limit, wrap-around, clearing and the smallest size allowed.
 */
#include "util/mdetector/parallel_q.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

TEST(BoundedQueue, RunQueueHoldsOneNameLessThanItsCapacityInOrder) {
  BoundedQueue q(1001);
  EXPECT_EQ(q.capacity(), 1001u);
  EXPECT_TRUE(q.empty());
  std::string out;
  EXPECT_FALSE(q.try_pop(out));
  // One of the 1001 slots stays unused, so the 1000th push fits and the next is refused.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(q.try_push("frame_" + std::to_string(i))) << i;
  EXPECT_EQ(q.size(), 1000u);
  EXPECT_FALSE(q.try_push("one too many"));
  ASSERT_TRUE(q.try_pop(out));
  EXPECT_EQ(out, "frame_0");
  // The freed slot takes a name again; the write index wraps around.
  EXPECT_TRUE(q.try_push("frame_1000"));
  EXPECT_FALSE(q.try_push("still full"));
  for (int i = 1; i <= 1000; ++i) {
    ASSERT_TRUE(q.try_pop(out));
    EXPECT_EQ(out, "frame_" + std::to_string(i));
  }
  EXPECT_TRUE(q.empty());
}

TEST(BoundedQueue, ClearDropsQueuedNamesAndTheRingStaysUsable) {
  BoundedQueue q(4);
  ASSERT_TRUE(q.try_push(std::string(1000, 'a')));  // heap-held text, freed by clear
  ASSERT_TRUE(q.try_push("b"));
  q.clear();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.size(), 0u);
  std::string out;
  EXPECT_FALSE(q.try_pop(out));
  ASSERT_TRUE(q.try_push("c"));
  ASSERT_TRUE(q.try_pop(out));
  EXPECT_EQ(out, "c");
  ASSERT_TRUE(q.try_push(std::string(500, 'd')));  // left for the destructor
}

// With one slot always left free, a queue of one slot could never hold a name.
TEST(BoundedQueue, RefusesFewerThanTwoSlots) {
  EXPECT_THROW(BoundedQueue(1), std::invalid_argument);
  EXPECT_THROW(BoundedQueue(0), std::invalid_argument);
}

TEST(BoundedQueue, OneProducerOneConsumerPassEveryNameInOrder) {
  // A small ring forces the producer to meet a full ring and both indices to
  // wrap many times.
  BoundedQueue q(8);
  constexpr int kNames = 20000;
  std::atomic<bool> producer_gave_up{false};
  std::thread producer([&] {
    // The time limit turns a stuck queue into a failed test instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < kNames; ++i) {
      // The name is built anew for each try, so a refused push can't leave a spent string for the
      // next one.
      while (!q.try_push("name_" + std::to_string(i))) {
        if (std::chrono::steady_clock::now() > deadline) {
          producer_gave_up = true;
          return;
        }
        std::this_thread::yield();
      }
    }
  });
  std::vector<std::string> received;
  received.reserve(kNames);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string out;
  while (static_cast<int>(received.size()) < kNames && !producer_gave_up &&
         std::chrono::steady_clock::now() < deadline) {
    if (q.try_pop(out))
      received.push_back(out);
    else
      std::this_thread::yield();
  }
  // Join before any ASSERT: a failing ASSERT returns, and destroying a thread that is still
  // joinable ends the program. The producer's own deadline guarantees that the join returns.
  producer.join();
  ASSERT_FALSE(producer_gave_up);
  ASSERT_EQ(static_cast<int>(received.size()), kNames);
  for (int i = 0; i < kNames; ++i) ASSERT_EQ(received[i], "name_" + std::to_string(i));
  EXPECT_TRUE(q.empty());
}
