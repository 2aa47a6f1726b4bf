#include "vkhostTesting.h"

#include <atomic>

namespace vkhost {
namespace testing {

namespace {
constexpr int kKinds = 4;
std::atomic<unsigned> pendingFailures[kKinds];
}  // namespace

void FailNextAllocation(AllocationKind kind, unsigned count) {
  pendingFailures[static_cast<int>(kind)].store(count);
}

bool TakeAllocationFailure(AllocationKind kind) {
  std::atomic<unsigned>& pending = pendingFailures[static_cast<int>(kind)];
  unsigned left = pending.load();
  while (left > 0)
    if (pending.compare_exchange_weak(left, left - 1))
      return true;
  return false;
}

}  // namespace testing
}  // namespace vkhost
