/*
 * Holds results queued in advance so that a forestry entry can return them instead of computing.
 * Each Script is a first-in, first-out queue guarded by its own mutex: the test hooks push, and an
 * entry that consults it takes one result per call.
 */
#pragma once
// The queues behind the test hooks (ForestTesting.h).
#include <deque>
#include <mutex>
#include <utility>

#include "ql_forest_alg/ForestTesting.h"

namespace ql_forest_alg::detail {

template <class Result>
class Script {
 public:
  void push(Result r) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(r));
  }
  // Moves the oldest queued result into *r; false when none is queued.
  bool take(Result* r) {
    // The emptiness test and the pop share one lock, so two callers cannot take the same result;
    // *r is left untouched when the queue is empty.
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return false;
    *r = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::deque<Result> queue_;
};

Script<testing::HeightNormalizedResult>& heightNormalizedScript();
Script<testing::SegmentTerrainTreesResult>& segmentScript();
Script<testing::GroundAndVegeResult>& groundAndVegeScript();
Script<testing::RestAndTreesResult>& restAndTreesScript();
Script<testing::TreeSeperationResult>& treeSeperationScript();
Script<testing::PositionTreesResult>& positionTreesScript();
Script<testing::TreeAdditionResult>& treeAdditionScript();

}  // namespace ql_forest_alg::detail
