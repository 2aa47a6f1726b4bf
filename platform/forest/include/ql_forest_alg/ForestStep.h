#pragma once
// Tree positions of single-tree clouds.
#include <vector>

#include "ql_forest_alg/ForestTypes.h"
#include "ql_forest_alg_export.h"

class QL_FOREST_ALG_EXPORT ForestStep {
 public:
  // The band above a tree's lowest point whose points give the trunk's x, y
  // (breast height is 1.3 m).
  static constexpr float kBandLow_m = 1.0f;
  static constexpr float kBandHigh_m = 1.6f;
  static constexpr int kMinBandPoints = 3;

  ForestStep() = default;
  ForestStep(const ForestStep&) = delete;
  ForestStep& operator=(const ForestStep&) = delete;
  ~ForestStep() = default;

  // positions is cleared, then gets one vector per cloud, in order: x, y of
  // the centroid of the cloud's finite points between kBandLow_m and
  // kBandHigh_m above its lowest finite point, and z = that lowest z. A cloud
  // with fewer than kMinBandPoints such points gets an empty vector. unused is
  // accepted and not used. True when every cloud got a position (also for no
  // clouds). Never throws (false on an internal failure).
  bool positionTrees(std::vector<ql_forest_alg::CloudXYZI> trees, int unused, std::vector<std::vector<float>>& positions);
  // Releases the working memory kept between calls.
  void memoryFree();

 private:
  std::vector<float> band_;
};
