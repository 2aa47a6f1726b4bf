#pragma once

// One pose of the basetime table. `timestamp` counts from the table's base
// time; roll, pitch and yaw are in radians.
struct Basetime_file_cell {
  double timestamp = 0.0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  double roll = 0.0;
  double pitch = 0.0;
  double yaw = 0.0;
};
