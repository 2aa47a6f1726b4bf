#pragma once

#include "vkhost_export.h"

// Test hooks of the host stand-in: they let a test make the next allocations
// of one kind fail as if memory were short, to reach the failure paths of the
// host and of its callers. Without a call nothing ever fails this way.
namespace vkhost {
namespace testing {

enum class AllocationKind {
  ScalarField,       // the values of a scalar field (adding, copying or growing one)
  Clone,             // a whole or partial cloud copy (cloneThis, partialClone)
  ReferenceReserve,  // room for the indices of a reference cloud (reserve)
  Colors,            // a cloud's colour table
};

// The next `count` allocations of the kind fail, after `skip` more of that
// kind have gone through; a count of 0 cancels what is left.
VKHOST_EXPORT void FailNextAllocation(AllocationKind kind, unsigned count = 1, unsigned skip = 0);
// True (and one failure used up) when the next allocation of the kind is to fail.
VKHOST_EXPORT bool TakeAllocationFailure(AllocationKind kind);

}  // namespace testing
}  // namespace vkhost
