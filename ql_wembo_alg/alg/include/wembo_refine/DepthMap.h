// A spherical depth map: the records of the frames of one time span, sorted
// into the cells of a fixed grid as seen from the pose of the frame that
// opened the map, with per-cell range bounds. Allocated once and reused by
// reset, so no per-frame allocation of the large arrays happens.
#pragma once

#include <Eigen/Core>

#include <vector>

#include "wembo_refine/DynPoint.h"
#include "wembo_refine_export.h"

// Cell of the neighbour (column + dc, row + dr) of a grid position. Columns
// wrap modulo the column count and rows modulo the row count with truncating
// division, so a neighbour left of column 0 or below row 0 gives a negative
// cell; -1 when the cell does not exist.
inline int depth_neighbour_cell(int column, int row, int dc, int dr) {
  const int cell = ((column + dc) % kDepthMapColumns) * kDepthMapRows + (row + dr) % kDepthMapRows;
  return cell >= 0 && cell < kDepthMapCells ? cell : -1;
}

class WEMBO_REFINE_EXPORT DepthMap {
 public:
  DepthMap(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& position, double time,
           int map_index);
  DepthMap(const DepthMap&) = delete;
  DepthMap& operator=(const DepthMap&) = delete;

  // Gives the map a new pose, time and index and empties every cell.
  void reset(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& position, double time,
             int map_index);

  // Appends a reference to the record (projected into this map) to its cell
  // and updates the cell's ranges: static records also set the static
  // bounds, case 1 to 3 records only the overall ones, other statuses and
  // projections outside the grid enter nowhere. A cell holding max_points
  // references takes no more.
  void insert(DynPoint& point, int max_points);

  std::vector<std::vector<DynPoint*>> cells;  // records per cell, in writing order
  double time = 0.0;                          // of the record that opened the map
  int map_index = 0;                          // running number, 1 for a run's first map
  Eigen::Matrix3d rotation;                   // world to sensor of the opening frame
  Eigen::Vector3d position;                   // sensor position of the opening frame
  // Range bounds per cell (metres; 0 = none): of the static records, and of
  // all records.
  std::vector<float> static_min;
  std::vector<float> min_depth;
  std::vector<float> max_depth;
  std::vector<float> static_max;
  // Position in the cell's list of the record that set max_depth / min_depth;
  // -1 = none.
  std::vector<int> deepest;
  std::vector<int> nearest;
  std::vector<int> cell_numbers;  // 0 .. kDepthMapCells - 1, for clearing in parallel

 private:
  void clear_ranges();
};
