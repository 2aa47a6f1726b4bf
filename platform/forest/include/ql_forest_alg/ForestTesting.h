#pragma once
// Test hooks: the next results of the forestry entries, scripted. Each force
// queues one result for its entry; the entry's next call takes the oldest
// queued result instead of computing one, fills its outputs with it verbatim
// and returns its code or flag. reset() drops everything queued, so that the
// entries compute again. Safe to call from any thread.
#include <vector>

#include "ql_forest_alg/ForestTypes.h"
#include "ql_forest_alg_export.h"

namespace ql_forest_alg::testing {

struct HeightNormalizedResult {
  int code = 0;
  std::vector<float> ground_offsets;
  std::vector<float> off_ground_offsets;
};

struct SegmentTerrainTreesResult {
  int code = 0;
  std::vector<int> terrain;
  std::vector<std::vector<int>> trees;
};

struct GroundAndVegeResult {
  bool ok = false;
  CloudXYZI ground;
  CloudXYZI vegetation;
};

struct RestAndTreesResult {
  int code = 0;
  CloudXYZI rest;
  std::vector<CloudXYZI> trees;
};

struct TreeSeperationResult {
  bool ok = false;
  std::vector<CloudXYZ> trees;
};

struct PositionTreesResult {
  bool ok = false;
  std::vector<std::vector<float>> positions;
};

// executeNew2: the clouds are appended to its output (each as a new cloud).
struct TreeAdditionResult {
  int count = 0;
  std::vector<CloudXYZI> clouds;
};

QL_FOREST_ALG_EXPORT void forceHeightNormlizedIndex(HeightNormalizedResult result);
QL_FOREST_ALG_EXPORT void forceSegmentTerrainTrees(SegmentTerrainTreesResult result);
QL_FOREST_ALG_EXPORT void forceForestClassGroundAndVege(GroundAndVegeResult result);
QL_FOREST_ALG_EXPORT void forceForestRestAndTrees(RestAndTreesResult result);
QL_FOREST_ALG_EXPORT void forceTreeSeperation(TreeSeperationResult result);
QL_FOREST_ALG_EXPORT void forcePositionTrees(PositionTreesResult result);
QL_FOREST_ALG_EXPORT void forceExecuteNew2(TreeAdditionResult result);
// Drops every queued result of every entry.
QL_FOREST_ALG_EXPORT void reset();

}  // namespace ql_forest_alg::testing
