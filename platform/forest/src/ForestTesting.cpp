/*
 * Gives tests control over what the forestry entries return. Each force function appends a
 * prepared result to the queue of one entry, and each queue is a function-local static reached
 * through its accessor, so hooks and entries work on the same object. Results are used up in the
 * order they were forced; reset drops what is left, so that leftovers do not reach the next test.
 */
#include "ql_forest_alg/ForestTesting.h"

#include "ForestScript.h"

namespace ql_forest_alg {
namespace detail {

// Built on first use, so a call made during static initialisation elsewhere still finds a
// constructed queue; the language makes that first construction thread-safe.
Script<testing::HeightNormalizedResult>& heightNormalizedScript() {
  static Script<testing::HeightNormalizedResult> s;
  return s;
}
Script<testing::SegmentTerrainTreesResult>& segmentScript() {
  static Script<testing::SegmentTerrainTreesResult> s;
  return s;
}
Script<testing::GroundAndVegeResult>& groundAndVegeScript() {
  static Script<testing::GroundAndVegeResult> s;
  return s;
}
Script<testing::RestAndTreesResult>& restAndTreesScript() {
  static Script<testing::RestAndTreesResult> s;
  return s;
}
Script<testing::TreeSeperationResult>& treeSeperationScript() {
  static Script<testing::TreeSeperationResult> s;
  return s;
}
Script<testing::PositionTreesResult>& positionTreesScript() {
  static Script<testing::PositionTreesResult> s;
  return s;
}
Script<testing::TreeAdditionResult>& treeAdditionScript() {
  static Script<testing::TreeAdditionResult> s;
  return s;
}

}  // namespace detail

namespace testing {

void forceHeightNormlizedIndex(HeightNormalizedResult result) { detail::heightNormalizedScript().push(std::move(result)); }
void forceSegmentTerrainTrees(SegmentTerrainTreesResult result) { detail::segmentScript().push(std::move(result)); }
void forceForestClassGroundAndVege(GroundAndVegeResult result) { detail::groundAndVegeScript().push(std::move(result)); }
void forceForestRestAndTrees(RestAndTreesResult result) { detail::restAndTreesScript().push(std::move(result)); }
void forceTreeSeperation(TreeSeperationResult result) { detail::treeSeperationScript().push(std::move(result)); }
void forcePositionTrees(PositionTreesResult result) { detail::positionTreesScript().push(std::move(result)); }
void forceExecuteNew2(TreeAdditionResult result) { detail::treeAdditionScript().push(std::move(result)); }

// The queues are emptied one after another, each under its own lock, so this is not one atomic
// step against hooks or entries running in parallel.
void reset() {
  detail::heightNormalizedScript().clear();
  detail::segmentScript().clear();
  detail::groundAndVegeScript().clear();
  detail::restAndTreesScript().clear();
  detail::treeSeperationScript().clear();
  detail::positionTreesScript().clear();
  detail::treeAdditionScript().clear();
}

}  // namespace testing
}  // namespace ql_forest_alg
