#include "dynamic/DepthMap.h"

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
