#pragma once
// Splits rows 0..count into one block per hardware thread and runs the blocks
// on std::threads joined before the return (plain threads, so the sanitizers
// see every hand-over; OpenCV's loops run on a pool they cannot see into).
// The body must not throw.
#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace ins_media::detail {

template <class Body>  // Body(int begin, int end)
void parallelRows(int count, const Body& body) {
  const int threads = std::max(1, std::min<int>(count / 16, static_cast<int>(std::thread::hardware_concurrency())));
  const int step = (count + threads - 1) / threads;
  std::vector<std::thread> workers;
  int begin = step;
  for (; begin < count; begin += step) {
    try {
      workers.emplace_back([&body, begin, end = std::min(count, begin + step)] { body(begin, end); });
    } catch (const std::system_error&) {
      break;  // no further thread: the remaining blocks run here
    }
  }
  body(0, std::min(count, step));
  for (; begin < count; begin += step) body(begin, std::min(count, begin + step));
  for (std::thread& worker : workers) worker.join();
}

}  // namespace ins_media::detail
