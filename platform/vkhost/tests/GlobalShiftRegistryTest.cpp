// The registry of recent global shifts, and the cloud's position-change calls.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vkGlobalShiftManager.h"
#include "vkPointCloud.h"

namespace {

// Checks the list of recently used global shifts, and the counters a cloud keeps when its points
// move. The registry is reached through static calls and shared by the whole process, so both of
// its tests reset it before they start and again at the end. The first test follows order, limit
// and duplicates one call at a time, and the second has several threads store and read at once.
TEST(GlobalShiftRegistry, KeepsTenMostRecentFirstWithoutDuplicates) {
  vkGlobalShiftManager::Reset();
  for (int i = 0; i < 11; ++i) vkGlobalShiftManager::StoreShift(CCVector3d(i, 2 * i, 0), 1.0, true);
  std::vector<vkGlobalShiftManager::ShiftInfo> last = vkGlobalShiftManager::GetLast();
  ASSERT_EQ(last.size(), 10u);
  EXPECT_EQ(last.front().shift.x, 10.0);
  EXPECT_EQ(last.back().shift.x, 1.0);  // the first one fell out

  vkGlobalShiftManager::StoreShift(CCVector3d(4, 8, 0), 1.0, true);  // equal: moves to the front
  last = vkGlobalShiftManager::GetLast();
  ASSERT_EQ(last.size(), 10u);
  EXPECT_EQ(last.front().shift.y, 8.0);
  EXPECT_EQ(last[1].shift.x, 10.0);
  // Entries are equal only if shift and scale both match.
  vkGlobalShiftManager::StoreShift(CCVector3d(4, 8, 0), 0.5, true);  // another scale: a new entry
  EXPECT_EQ(vkGlobalShiftManager::GetLast().front().scale, 0.5);
  vkGlobalShiftManager::StoreShift(CCVector3d(99, 0, 0), 1.0, false);  // not kept
  EXPECT_NE(vkGlobalShiftManager::GetLast().front().shift.x, 99.0);
  vkGlobalShiftManager::Reset();
  EXPECT_TRUE(vkGlobalShiftManager::GetLast().empty());
}

// Eight threads storing and walking at once (run under the thread sanitizer).
TEST(GlobalShiftRegistry, ThreadsStoreAndWalkAtOnce) {
  vkGlobalShiftManager::Reset();
  std::atomic<long> walked{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &walked] {
      for (int i = 0; i < 500; ++i) {
        // Eight values of t and thirteen of i % 13 give 104 different shifts, far more than ten,
        // so entries are pushed out and moved forward throughout.
        vkGlobalShiftManager::StoreShift(CCVector3d(t, i % 13, 0), 1.0, true);
        for (const auto& e : vkGlobalShiftManager::GetLast()) walked += e.shift.x >= 0 ? 1 : 0;
      }
    });
  // Joined before the size is read, so that no store is still under way.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(vkGlobalShiftManager::GetLast().size(), 10u);
  EXPECT_GT(walked.load(), 0);
  vkGlobalShiftManager::Reset();
}

TEST(CloudPositionChange, CountsAndInvalidates) {
  vkPointCloud cloud;
  EXPECT_FALSE(cloud.isFirstChanged());
  cloud.invalidateBoundingBox();
  cloud.cloudPositionChange();
  cloud.setFirstChanged(true);
  EXPECT_TRUE(cloud.isFirstChanged());
  // The direct call and the position change each invalidate the box once; setting the flag adds
  // nothing to either counter.
  EXPECT_EQ(cloud.boundingBoxInvalidations(), 2u);
  EXPECT_EQ(cloud.positionChangeCount(), 1u);
}

}  // namespace
