#pragma once

#include <pcl/point_types.h>
#include <pcl/register_point_struct.h>

#include <cstring>

// A point of a per-frame cloud: position, packed colour, intensity and the
// GPS time as the host cloud stores it (the float value without the field's
// global shift). The layout is shared with the removal library, which takes
// clouds of this type:
//   0-11 x, y, z; 12-15 the fourth homogeneous coordinate (not a field);
//   16-19 rgb (bytes b, g, r, a); 20-23 intensity; 24-27 gpsTime; 28-31 padding.
// A new point is all zero bytes (alpha, fourth coordinate and padding too),
// so clouds written byte for byte are reproducible.
//
// PCL algorithms on this type are instantiated in one unit each of the
// library (with PCL_NO_PRECOMPILE there), not in every file that uses them.
struct EIGEN_ALIGN16 PointXYZRGBITime {
  PCL_ADD_POINT4D;
  PCL_ADD_RGB;
  float intensity;
  float gpsTime;

  PointXYZRGBITime() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
  PCL_MAKE_ALIGNED_OPERATOR_NEW
};

static_assert(sizeof(PointXYZRGBITime) == 32, "PointXYZRGBITime is 32 bytes");
static_assert(alignof(PointXYZRGBITime) == 16, "PointXYZRGBITime is 16-byte aligned");

// clang-format off
POINT_CLOUD_REGISTER_POINT_STRUCT(PointXYZRGBITime,
                                  (float, x, x)
                                  (float, y, y)
                                  (float, z, z)
                                  (float, rgb, rgb)
                                  (float, intensity, intensity)
                                  (float, gpsTime, gpsTime))
// clang-format on
