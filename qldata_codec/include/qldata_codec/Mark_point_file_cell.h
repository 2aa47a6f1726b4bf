#pragma once
#include <limits>
#include <string>

// One mark point: a name (may be empty, may hold spaces), its time stamp and,
// where the device recorded one, an angle in degrees (a quiet NaN otherwise).
struct Mark_point_file_cell {
  std::string name;
  double timestamp = 0.0;
  double angle = std::numeric_limits<double>::quiet_NaN();
};
