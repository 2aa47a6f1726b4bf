// One point of a raw K7 (Livox Mid-360) frame as the packet-capture reader
// assembles it.
#pragma once

#include <pcl/point_types.h>

#include <cstdint>

struct EIGEN_ALIGN16 LivoxPointXYZIRT {
  PCL_ADD_POINT4D;     // x, y, z in metres (sensor frame)
  float intensity;     // reflectivity; -1 marks a grazing point
  std::uint16_t line;  // scan line 0..3
  double timestamp;    // nanoseconds of the LiDAR clock
  PCL_MAKE_ALIGNED_OPERATOR_NEW
};
