/*
 * Lets a test arm allocation failures per kind; each query uses up the skips first, then the
 * failures, under one mutex.
 */
#include "vkhostTesting.h"

#include <mutex>

namespace vkhost {
namespace testing {

namespace {
constexpr int kKinds = 4;
struct Pending {
  unsigned skip = 0;
  unsigned failures = 0;
};
std::mutex pendingMutex;
Pending pending[kKinds];
}  // namespace

void FailNextAllocation(AllocationKind kind, unsigned count, unsigned skip) {
  std::lock_guard<std::mutex> lock(pendingMutex);
  pending[static_cast<int>(kind)] = Pending{count == 0 ? 0 : skip, count};
}

bool TakeAllocationFailure(AllocationKind kind) {
  std::lock_guard<std::mutex> lock(pendingMutex);
  Pending& p = pending[static_cast<int>(kind)];
  if (p.failures == 0)
    return false;
  // With skip 2 and count 1, two queries return false, the third true, and later ones false again.
  if (p.skip > 0) {
    --p.skip;
    return false;
  }
  --p.failures;
  return true;
}

}  // namespace testing
}  // namespace vkhost
