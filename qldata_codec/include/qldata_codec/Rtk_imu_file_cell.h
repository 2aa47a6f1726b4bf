#pragma once
#include <array>

// One sample of the RTK receiver's IMU: its time and ten further values in
// file order, carried unchanged.
struct Rtk_imu_file_cell {
  double timestamp = 0.0;
  std::array<double, 10> values{};
};
