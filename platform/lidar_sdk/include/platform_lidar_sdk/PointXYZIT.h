#pragma once
// The frame point of the LiDAR reader: one return of one laser, with its
// absolute time. Defined once here; every library that handles LiDAR frames
// includes this header.
#include <cstddef>
#include <cstdint>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/register_point_struct.h>

struct EIGEN_ALIGN16 PointXYZIT {
  PCL_ADD_POINT4D;     // x, y, z in metres (plus PCL's padding float)
  float intensity;     // reflectivity byte of the return, 0..255
  double timestamp;    // absolute firing time, seconds since 1970-01-01 UTC
  std::uint16_t ring;  // laser channel, 0 = top channel
  PCL_MAKE_ALIGNED_OPERATOR_NEW
};

// Frames cross library boundaries by value: the layout is fixed.
static_assert(alignof(PointXYZIT) == 16, "PointXYZIT is 16-byte aligned");
static_assert(sizeof(PointXYZIT) == 48, "PointXYZIT is 48 bytes");
static_assert(offsetof(PointXYZIT, intensity) == 16 && offsetof(PointXYZIT, timestamp) == 24 &&
                  offsetof(PointXYZIT, ring) == 32,
              "PointXYZIT field offsets");

POINT_CLOUD_REGISTER_POINT_STRUCT(PointXYZIT,
                                  (float, x, x)(float, y, y)(float, z, z)(float, intensity, intensity)(
                                      double, timestamp, timestamp)(std::uint16_t, ring, ring))
