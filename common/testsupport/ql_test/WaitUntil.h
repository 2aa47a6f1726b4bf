// Bounded wait of a test on a condition another thread makes true.
#pragma once

#include <chrono>
#include <thread>

namespace ql_test {

// Polls cond until it holds or the bound has passed; true when it held.
// betweenPolls runs after each failed poll (for instance to deliver the
// queued events of this thread). The bound only stops a hung test: a test
// asserts on the result, never on how long the wait took.
template <class Cond, class BetweenPolls>
bool waitUntil(Cond cond, std::chrono::milliseconds bound, BetweenPolls betweenPolls) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    betweenPolls();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

template <class Cond>
bool waitUntil(Cond cond, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  return waitUntil(cond, bound, [] {});
}

}  // namespace ql_test
