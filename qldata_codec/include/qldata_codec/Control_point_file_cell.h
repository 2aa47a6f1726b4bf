#pragma once
#include <string>

// One control point computed by the processing: a name (may be empty) and a
// position.
struct Control_point_file_cell {
  std::string name;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};
