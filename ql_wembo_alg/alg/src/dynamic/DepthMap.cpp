/*
 * Keeps, for each grid cell, pointers to the records projected into it and running range limits,
 * so that a lookup can reject a cell without walking its list. The constructor and reset fix the
 * map's pose and index; insert then updates list and limits together and expects point.proj to be
 * computed for this map already. A zero limit or an index of -1 means that nothing is recorded.
 */
#include "wembo_refine/DepthMap.h"

#include <algorithm>
#include <execution>
#include <numeric>

DepthMap::DepthMap(const Eigen::Matrix3d& rotation_in, const Eigen::Vector3d& position_in,
                   double time_in, int map_index_in)
    : cells(kDepthMapCells),
      time(time_in),
      map_index(map_index_in),
      rotation(rotation_in),
      position(position_in),
      cell_numbers(kDepthMapCells) {
  std::iota(cell_numbers.begin(), cell_numbers.end(), 0);
  clear_ranges();
}

void DepthMap::reset(const Eigen::Matrix3d& rotation_in, const Eigen::Vector3d& position_in,
                     double time_in, int map_index_in) {
  time = time_in;
  map_index = map_index_in;
  rotation = rotation_in;
  position = position_in;
  // clear() keeps each cell's storage for the map's next use.
  std::for_each(std::execution::par, cell_numbers.begin(), cell_numbers.end(),
                [this](int k) { cells[k].clear(); });
  clear_ranges();
}

void DepthMap::clear_ranges() {
  static_min.assign(kDepthMapCells, 0.0f);
  min_depth.assign(kDepthMapCells, 0.0f);
  max_depth.assign(kDepthMapCells, 0.0f);
  static_max.assign(kDepthMapCells, 0.0f);
  deepest.assign(kDepthMapCells, -1);
  nearest.assign(kDepthMapCells, -1);
}

void DepthMap::insert(DynPoint& point, int max_points) {
  if (!in_depth_grid(point.proj)) return;
  const bool is_static = point.status == DynPoint::kStatic;
  if (!is_static && point.status != DynPoint::kCase1 && point.status != DynPoint::kCase2 &&
      point.status != DynPoint::kCase3)
    return;
  const int cell = point.proj.cell;
  std::vector<DynPoint*>& list = cells[cell];
  // A full cell drops the point before the limits change, so they describe stored records alone.
  if (static_cast<int>(list.size()) >= max_points) return;
  list.push_back(&point);
  const int at = static_cast<int>(list.size()) - 1;
  const float range = point.proj.range;
  if (range > max_depth[cell]) {
    max_depth[cell] = range;
    deepest[cell] = at;
  }
  // A value below 0.0001 counts as unset. A static 5.0 followed by a kCase1 3.0 gives min_depth
  // 3.0 and nearest 1, while static_min and static_max stay 5.0.
  if (range < min_depth[cell] || min_depth[cell] < 0.0001f) {
    min_depth[cell] = range;
    nearest[cell] = at;
  }
  if (is_static) {
    if (range < static_min[cell] || static_min[cell] < 0.0001f) static_min[cell] = range;
    if (range > static_max[cell]) static_max[cell] = range;
  }
}
