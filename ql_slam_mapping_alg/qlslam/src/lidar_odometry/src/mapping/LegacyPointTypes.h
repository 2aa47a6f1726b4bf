#pragma once
// The point types of the legacy map optimisation. In both the fourth
// coordinate slot after x, y, z is no registered field: in map points and key
// positions it carries the key frame's time relative to baseTime (seconds,
// single precision).
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/register_point_struct.h>

#include <cstdint>

namespace ql::qlslam_mapper {

// A map point with the index of its key frame.
struct EIGEN_ALIGN16 PointXYZIK {
  PCL_ADD_POINT4D;
  float intensity;
  std::int32_t keyframe_index;
  PCL_MAKE_ALIGNED_OPERATOR_NEW
};

// A key-frame pose: position, the key-frame index as a float in intensity,
// roll, pitch, yaw (radians) and the scan time less baseTime (seconds).
struct EIGEN_ALIGN16 PointXYZIRPYT {
  PCL_ADD_POINT4D;
  float intensity;
  float roll;
  float pitch;
  float yaw;
  double time;
  PCL_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace ql::qlslam_mapper

POINT_CLOUD_REGISTER_POINT_STRUCT(ql::qlslam_mapper::PointXYZIK,
                                  (float, x, x)(float, y, y)(float, z, z)(float, intensity, intensity)(
                                      std::int32_t, keyframe_index, keyframe_index))

POINT_CLOUD_REGISTER_POINT_STRUCT(ql::qlslam_mapper::PointXYZIRPYT,
                                  (float, x, x)(float, y, y)(float, z, z)(float, intensity, intensity)(
                                      float, roll, roll)(float, pitch, pitch)(float, yaw, yaw)(double, time, time))
