#include "loop/LoopHeightLimit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace mapmerge {

namespace {

constexpr double kHalfExtent_m = 3.0;
constexpr double kCellSize_m = 0.6;
constexpr int kCells = 10;
// A floor cell must stay below this height, a ceiling cell above kCeilingMin_m.
constexpr float kFloorMax_m = -0.5f;
constexpr float kCeilingMin_m = 0.5f;
// Each side needs this many qualifying cells; otherwise it counts kNoSide_m.
constexpr std::size_t kMinCells = 10;
constexpr double kNoSide_m = 20.0;

// Height range of the points of one cell.
struct CellRange {
  bool used = false;
  float min_z = std::numeric_limits<float>::max();
  float max_z = std::numeric_limits<float>::lowest();
  void add(float z) {
    used = true;
    min_z = std::min(min_z, z);
    max_z = std::max(max_z, z);
  }
};

using Grid = std::array<std::array<CellRange, kCells>, kCells>;

int cell_index(float coordinate) {
  const int i = static_cast<int>(std::floor((static_cast<double>(coordinate) + kHalfExtent_m) / kCellSize_m));
  return std::clamp(i, 0, kCells - 1);
}

double side_height(std::vector<float>& values) {
  return values.size() >= kMinCells ? static_cast<double>(compute_median(values)) : kNoSide_m;
}

}  // namespace

float compute_median(std::vector<float>& values) {
  if (values.empty()) return 0.0f;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double compute_dynamic_max_dist_diff_in_z_axis(const LoopCloud& cloud) {
  Grid lower{};
  Grid upper{};
  const float lo = static_cast<float>(-kHalfExtent_m);
  const float hi = static_cast<float>(kHalfExtent_m);
  for (const pcl::PointXYZI& p : cloud.points) {
    // Strict bounds; NaN fails every comparison and is left out with them.
    if (!(p.x > lo && p.x < hi && p.y > lo && p.y < hi) || !std::isfinite(p.z)) continue;
    Grid& grid = p.z > 0.0f ? upper : lower;
    grid[static_cast<std::size_t>(cell_index(p.x))][static_cast<std::size_t>(cell_index(p.y))].add(p.z);
  }

  std::vector<float> floor_depths;
  std::vector<float> ceiling_heights;
  for (std::size_t i = 0; i < kCells; ++i) {
    for (std::size_t j = 0; j < kCells; ++j) {
      const CellRange& below = lower[i][j];
      if (below.used) {
        // Something reaches up near the candidate here: neither side counts.
        if (below.max_z > kFloorMax_m) continue;
        floor_depths.push_back(-below.min_z);
      }
      const CellRange& above = upper[i][j];
      if (above.used && !(above.min_z < kCeilingMin_m)) ceiling_heights.push_back(above.max_z);
    }
  }
  return side_height(ceiling_heights) + side_height(floor_depths) - 1.0;
}

}  // namespace mapmerge
