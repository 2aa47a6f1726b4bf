// One point of a key frame as the dynamic-object filter sees it: where it was
// measured, how it projects into each depth map and what the classification
// decided. Records live in the filter's preallocated point buffers; the point
// queue and the depth maps hold references to them, never copies.
#pragma once

#include <Eigen/Core>

#include <array>

// Depth-map grid: cell = column x kDepthMapRows + row. The last column lacks
// its top rows, so only cells below kDepthMapCells exist.
constexpr int kDepthMapColumns = 1257;
constexpr int kDepthMapRows = 628;
constexpr int kDepthMapCells = 789369;
// Per-record caches: one projection slot per map index modulo 19, one static
// interpolation slot per live map (hence at most 17 live maps).
constexpr int kProjectionSlots = 19;
constexpr int kMaxDepthMaps = 17;

// A point's position on a depth map's sphere (radians, metres, grid indices).
struct DepthProjection {
  float hor_angle = 0.0f;
  float ver_angle = 0.0f;
  float range = 0.0f;  // 0 in a cache slot: not computed yet
  int column = 0;
  int row = 0;
  int cell = 0;
};

// A floor or ceil result in cells as a grid index. Values far outside the
// grid (zero or tiny resolutions, NaN) are held at +-1e6 so that
// column x kDepthMapRows + row cannot overflow.
inline int depth_grid_index(double value) {
  constexpr double kLimit = 1e6;
  if (!(value > -kLimit)) return -static_cast<int>(kLimit);  // also NaN
  if (value > kLimit) return static_cast<int>(kLimit);
  return static_cast<int>(value);
}

// True when the projection names an existing cell of the grid.
inline bool in_depth_grid(const DepthProjection& p) {
  return p.column >= 0 && p.column < kDepthMapColumns && p.row >= 0 && p.row < kDepthMapRows &&
         p.cell >= 0 && p.cell < kDepthMapCells;
}

struct DynPoint {
  enum Status : int { kStatic = 0,
                      kCase1 = 1,
                      kCase2 = 2,
                      kCase3 = 3,
                      kInvalid = 6 };

  DepthProjection proj;  // projection into the map last projected into
  int case2_steps = 0;
  int case3_steps = 0;
  // Earlier record found by case 2 / case 3: map index, cell, position in
  // that cell's list; -1 each when none.
  std::array<int, 3> case2_match{-1, -1, -1};
  std::array<int, 3> case3_match{-1, -1, -1};
  double time = -1.0;
  // This record's horizontal angle, vertical angle and range when the match
  // was recorded.
  std::array<float, 3> case2_match_angles{};
  std::array<float, 3> case3_match_angles{};
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Ones();  // world to sensor of its frame
  Eigen::Vector3d position = Eigen::Vector3d::Zero();  // sensor position in the world
  int status = kStatic;
  Eigen::Vector3d world = Eigen::Vector3d::Zero();
  Eigen::Vector3d local = Eigen::Vector3d::Zero();  // as measured, sensor frame
  float intensity = 0.0f;
  bool marker = false;
  // Static-depth interpolation per live map, slot = map index - index of the
  // oldest map; 0 = not computed.
  std::array<float, kMaxDepthMaps> interp_cache{};
  std::array<DepthProjection, kProjectionSlots> projection_cache{};

  // Clears what a previous frame left in a reused record; the remaining
  // fields are overwritten by classification.
  void reset_for_reuse() {
    case2_steps = 0;
    case3_steps = 0;
    case2_match = {-1, -1, -1};
    case3_match = {-1, -1, -1};
    case2_match_angles = {};
    case3_match_angles = {};
    interp_cache = {};
    projection_cache = {};
    marker = false;
  }
};
