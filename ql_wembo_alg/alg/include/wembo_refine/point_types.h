#pragma once
// Point types of the SLAM library. PointXYZIK (key-frame clouds) is registered
// with PCL; PointXYZIRT (converted Hesai frames) is only held in clouds.
#include <pcl/point_types.h>
#include <pcl/register_point_struct.h>

#include <cstdint>

// A LiDAR point that remembers its key frame and a time value.
struct EIGEN_ALIGN16 PointXYZIK {
  PCL_ADD_POINT4D;  // x, y, z and the padding float of PCL's 4D block
  float intensity;
  float time;
  std::int32_t keyframe_index;
  PCL_MAKE_ALIGNED_OPERATOR_NEW
};

POINT_CLOUD_REGISTER_POINT_STRUCT(PointXYZIK,
                                  (float, x, x)(float, y, y)(float, z, z)(float, intensity, intensity)(
                                      float, time, time)(std::int32_t, keyframe_index, keyframe_index))

// The coloured point of the LAS outputs: colour bytes b, g, r, a and a time (32 bytes).
struct EIGEN_ALIGN16 PointXYZRGBTime {
  PCL_ADD_POINT4D;
  PCL_ADD_RGB;
  float time;
  PCL_MAKE_ALIGNED_OPERATOR_NEW
};

POINT_CLOUD_REGISTER_POINT_STRUCT(PointXYZRGBTime,
                                  (float, x, x)(float, y, y)(float, z, z)(std::uint32_t, rgba, rgba)(float, time, time))

// A converted Hesai frame point: ring number and point time in seconds.
struct EIGEN_ALIGN16 PointXYZIRT {
  PCL_ADD_POINT4D;
  float intensity;
  std::uint16_t ring;
  double timestamp;
  PCL_MAKE_ALIGNED_OPERATOR_NEW
};
