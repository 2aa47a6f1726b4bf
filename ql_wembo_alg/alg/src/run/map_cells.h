// The strips ("cells") map saving cuts the map into: 5 m wide across the
// longer axis of the trajectory. Each cell holds its points in three clouds by
// their position inside the strip, and the names of the files its clouds were
// spilled to while memory ran short.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pcl/point_cloud.h>

#include "wembo_refine/point_types.h"

// Layout of the cells along their axis.
struct MapCellInfo {
  std::int32_t count = 0;  // number of cells
  float origin = 0.0f;     // metres along the cell axis where cell 0 starts
  float size = 5.0f;       // cell width in metres
};

struct MapCloudCell {
  using CloudPtr = pcl::PointCloud<PointXYZIK>::Ptr;
  CloudPtr main;        // the middle 90 % of the strip
  CloudPtr left;        // its lowest 5 %
  CloudPtr right;       // its highest 5 %
  bool loaded = false;  // spill files already read back
  std::vector<std::string> main_files;
  std::vector<std::string> left_files;
  std::vector<std::string> right_files;
};

// Height range of the points sorted into the cells; both ends start at 0,
// so the range always holds 0.
struct MapHeightRange {
  double z_max = 0.0;
  double z_min = 0.0;
};
