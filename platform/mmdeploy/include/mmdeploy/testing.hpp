// What the stand-in runtime counts, for tests of its callers.
#pragma once

#include "mmdeploy/common.h"

namespace mmdeploy {
namespace testing {

// Calls of mmdeploy_segmentor_apply (refused ones included) since reset().
PLATFORM_MMDEPLOY_EXPORT int applyCalls();
// The first image descriptor and the image count of the last apply call.
PLATFORM_MMDEPLOY_EXPORT mmdeploy_mat_t lastMat();
PLATFORM_MMDEPLOY_EXPORT int lastApplyCount();
// Calls of mmdeploy_segmentor_release_result with a non-null array since
// reset(), and the count of the last one.
PLATFORM_MMDEPLOY_EXPORT int releaseCalls();
PLATFORM_MMDEPLOY_EXPORT int lastReleaseCount();
// Models, devices, contexts, segmentors and result arrays alive now.
PLATFORM_MMDEPLOY_EXPORT int liveObjects();
// Zeroes the call counters and the records (not liveObjects()).
PLATFORM_MMDEPLOY_EXPORT void reset();

}  // namespace testing
}  // namespace mmdeploy
