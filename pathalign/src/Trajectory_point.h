#pragma once
// One sample of a trajectory (an RTK fix or a SLAM antenna position) and one
// motor sample.
#include <cstdint>

class Trajectory_point {
 public:
  virtual ~Trajectory_point() = default;

  double time = 0.0;                 // seconds, absolute
  double x = 0.0, y = 0.0, z = 0.0;  // metres, relative to the list's origin
  double a = 0.0, b = 0.0, c = 0.0;  // RTK: latitude, longitude (radians), height; SLAM: 0
  std::int32_t status = 0;           // RTK solution status (4 = fixed); SLAM: 0
  std::int32_t rtk_integer = 0;      // RTK field 8; SLAM: 0
  double d = 0.0, e = 0.0;           // RTK fields 9 and 10; SLAM: 0
  std::int32_t index = 0;            // position in its list
};

class Motor_data {
 public:
  virtual ~Motor_data() = default;

  double time = 0.0;   // seconds, absolute
  double angle = 0.0;  // degrees in [0, 360)
};
