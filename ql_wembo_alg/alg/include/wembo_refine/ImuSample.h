// One IMU reading as the readers queue it for the mapping thread.
#pragma once

#include <array>

struct ImuSample {
  double time = 0.0;            // seconds
  std::array<float, 3> gyro{};  // angular velocity x, y, z (rad/s)
  std::array<float, 3> acc{};   // acceleration x, y, z in the IMU's own unit
  // Device attitude quaternion x, y, z, w as the recording stores it; all zero
  // when the model's IMU gives none.
  std::array<double, 4> orientation{};
};
