#pragma once
#include <Eigen/Geometry>
#include <cstdint>

// One pose of the trajectory-info table. `timestamp` counts from the table's
// base time; `quat` is the unit orientation, held x, y, z, w. The three
// integers are carried unchanged by every operation.
struct Trajectory_info_file_cell {
  double timestamp = 0.0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  Eigen::Quaterniond quat = Eigen::Quaterniond::Identity();
  std::int32_t aux_int1 = 0;
  std::int32_t aux_int2 = 0;
  std::int32_t aux_int3 = 0;
};
